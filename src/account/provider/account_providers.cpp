#include "account/provider/account_providers.hpp"

#include <utility>

#include "account/provider/bandbbs/bandbbs_account_provider.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {

ProviderRegistry<AccountProvider> ACCOUNT_PROVIDERS;

asio::awaitable<void> register_account_provider(std::shared_ptr<AccountProvider> provider) {
  co_await ACCOUNT_PROVIDERS.insert(std::move(provider));
}

void init_account_providers() {
  async::block_on(register_account_provider(std::make_shared<BandBBSAccountProvider>()));
}

}  // namespace tarvelin
