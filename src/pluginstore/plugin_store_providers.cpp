/*
 * Defines the plug-in store registry and registers the official provider in it. The provider's
 * addresses come from the test origin when one is given, otherwise from the defaults.
 */
#include "pluginstore/plugin_store_providers.hpp"

#include <memory>

#include "config/config_store.hpp"
#include "lib/async/runtime.hpp"
#include "pluginstore/provider/official/official_store_provider.hpp"
#include "pluginstore/provider/official/plugin_repo_location.hpp"

namespace tarvelin {

ProviderRegistry<PluginStoreProvider> PLUGIN_STORE_PROVIDERS;

Result<void> init_plugin_store(const std::optional<std::string>& test_service_base) {
  auto provider =
      test_service_base
          ? std::make_shared<OfficialStoreProvider>(
                *test_service_base + "/raw" + std::string(kPluginRepoPath), config_cdn_setting(),
                OfficialRepoEndpoints::at(*test_service_base + "/"))
          : std::make_shared<OfficialStoreProvider>(default_plugin_repo_location(), config_cdn_setting());
  // The insert is a coroutine, so it is driven to its end here; the provider is registered before
  // the function returns.
  async::block_on(PLUGIN_STORE_PROVIDERS.insert(std::move(provider)));
  return ok();
}

}  // namespace tarvelin
