#pragma once
// ACCOUNT_PROVIDERS and the start-up step that fills it.

#include <optional>
#include <string>

#include "account/provider/account_provider.hpp"
#include "community/provider_registry.hpp"

namespace tarvelin {

extern ProviderRegistry<AccountProvider> ACCOUNT_PROVIDERS;

// Start-up step: registers the BandBBS account provider, talking to the forum at `test_service_base` (an
// origin) when one is given. Cannot fail. Blocks the calling thread until done, so never call it on a
// worker of the shared runtime.
void init_account_providers(const std::optional<std::string>& test_service_base = std::nullopt);

}  // namespace tarvelin
