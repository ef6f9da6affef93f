/*
 * Base-class refresh: a coroutine that finishes without suspending and changes no state.
 */
#include "pluginstore/plugin_store_provider.hpp"

namespace tarvelin {

asio::awaitable<Result<void>> PluginStoreProvider::refresh() { co_return ok(); }

}  // namespace tarvelin
