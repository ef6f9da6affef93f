#pragma once
// PLUGIN_STORE_PROVIDERS and the start-up step that fills it.

#include <optional>
#include <string>

#include "community/provider_registry.hpp"
#include "lib/error.hpp"
#include "pluginstore/plugin_store_provider.hpp"

namespace tarvelin {

extern ProviderRegistry<PluginStoreProvider> PLUGIN_STORE_PROVIDERS;

// Start-up step: registers the official plug-in store provider, created with the default plug-in
// repository location and the configured download route. Fetches nothing. Blocks the calling thread until
// done, so never call it on a worker of the shared runtime. The error (none of the present steps fails)
// goes into a warning dialog.
// With `test_service_base` (an origin), every address is under it (see OfficialRepoEndpoints::at).
Result<void> init_plugin_store(const std::optional<std::string>& test_service_base = std::nullopt);

}  // namespace tarvelin
