#pragma once
// COMMUNITY_PROVIDERS and the start-up step that fills it.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "community/community_provider.hpp"
#include "community/provider_registry.hpp"
#include "lib/error.hpp"

namespace tarvelin {

extern ProviderRegistry<CommunityProvider> COMMUNITY_PROVIDERS;

// Stores the provider under its name, replacing one of the same name; cannot fail. Plug-ins register
// theirs here too.
asio::awaitable<void> register_community_provider(std::shared_ptr<CommunityProvider> provider);

// Start-up step: registers the official repository provider, created with the configured download route,
// then the BandBBS provider; with `fetch_official`, then loads the official catalogue and answers its
// error (for the warning dialog; the providers stay registered). Blocks the calling thread until done, so
// never call it on a worker of the shared runtime.
Result<void> init_community(const std::optional<std::string>& test_service_base = std::nullopt,
                            bool fetch_official = false);

}  // namespace tarvelin
