#include "pluginstore/plugin_store_providers.hpp"

#include <memory>

#include "config/config_store.hpp"
#include "lib/async/runtime.hpp"
#include "pluginstore/provider/official/official_store_provider.hpp"
#include "pluginstore/provider/official/plugin_repo_location.hpp"

namespace tarvelin {

ProviderRegistry<PluginStoreProvider> PLUGIN_STORE_PROVIDERS;

Result<void> init_plugin_store() {
  async::block_on(PLUGIN_STORE_PROVIDERS.insert(
      std::make_shared<OfficialStoreProvider>(default_plugin_repo_location(), config_cdn_setting())));
  return ok();
}

}  // namespace tarvelin
