#include "pluginstore/plugin_store_providers.hpp"

#include <utility>

#include "config/config_store.hpp"
#include "lib/async/runtime.hpp"
#include "pluginstore/provider/official/official_store_provider.hpp"
#include "pluginstore/provider/official/plugin_repo_location.hpp"

namespace tarvelin {

ProviderRegistry<PluginStoreProvider> PLUGIN_STORE_PROVIDERS;

asio::awaitable<void> register_store_provider(std::shared_ptr<PluginStoreProvider> provider) {
  co_await PLUGIN_STORE_PROVIDERS.insert(std::move(provider));
}

Result<void> init_plugin_store() {
  return async::block_on([]() -> asio::awaitable<Result<void>> {
    co_await register_store_provider(
        std::make_shared<OfficialStoreProvider>(default_plugin_repo_location(), config_cdn_setting()));
    co_return ok();
  }());
}

}  // namespace tarvelin
