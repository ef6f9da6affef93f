#pragma once
// A store of plug-in packages. Providers are shared between tasks: every operation may run on several tasks
// at once, and a provider guards its own mutable parts. A caller keeps its handle alive until the operation
// it awaits has ended. To reach one kind of provider's own operations, cast the handle
// (std::dynamic_pointer_cast).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "community/progress_channel.hpp"
#include "lib/error.hpp"
#include "records/plugin_records.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {

class PluginStoreProvider {
 public:
  virtual ~PluginStoreProvider() = default;

  // The provider's key in PLUGIN_STORE_PROVIDERS.
  [[nodiscard]] virtual std::string name() const = 0;
  // Reloads the store index. The default succeeds at once.
  virtual asio::awaitable<Result<void>> refresh();
  // Answers at once, never waits.
  [[nodiscard]] virtual ProviderState get_state() const = 0;
  // At most `limit` entries of page `page` (from 0) that pass the filter (all of them without one).
  virtual asio::awaitable<Result<std::vector<StorePluginManifest>>> get_page(
      std::uint32_t page, std::uint32_t limit, std::optional<std::string> filter) = 0;
  // The entry of the plug-in with this name.
  virtual asio::awaitable<Result<StorePluginManifest>> get_item(std::string name) = 0;
  // Fetches the plug-in and packs it, reporting on `progress`; answers the package's local path.
  virtual asio::awaitable<Result<std::string>> download(std::string name, ProgressChannel progress) = 0;
  virtual asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) = 0;
};

}  // namespace tarvelin
