/*
 * Holds the registry of sign-in providers and puts the BandBBS provider into it.
 */
#include "account/provider/account_providers.hpp"

#include <memory>

#include "account/provider/bandbbs/bandbbs_account_provider.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {

ProviderRegistry<AccountProvider> ACCOUNT_PROVIDERS;

void init_account_providers(const std::optional<std::string>& test_service_base) {
  BandBBSAccountDeps deps;
  // Without a test address the default settings stay.
  if (test_service_base) deps.settings = BandBBSSettings::at(*test_service_base);
  // Blocks until the insertion has ended, so the provider is registered on return.
  async::block_on(ACCOUNT_PROVIDERS.insert(std::make_shared<BandBBSAccountProvider>(std::move(deps))));
}

}  // namespace tarvelin
