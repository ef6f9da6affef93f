#pragma once
// ACCOUNT_PROVIDERS and the start-up step that fills it.

#include <asio/awaitable.hpp>
#include <memory>

#include "account/provider/account_provider.hpp"
#include "community/provider_registry.hpp"

namespace tarvelin {

extern ProviderRegistry<AccountProvider> ACCOUNT_PROVIDERS;

// Stores the provider under its name, replacing one of the same name; cannot fail.
asio::awaitable<void> register_account_provider(std::shared_ptr<AccountProvider> provider);

// Start-up step: registers the BandBBS account provider. Cannot fail. Blocks the calling thread until
// done, so never call it on a worker of the shared runtime.
void init_account_providers();

}  // namespace tarvelin
