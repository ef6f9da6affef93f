#pragma once
// A source of community resources (watch faces, quick apps). Providers are shared between tasks: every
// operation may run on several tasks at once, and a provider guards its own mutable parts. A caller keeps
// its handle alive until the operation it awaits has ended.
// To reach one kind of provider's own operations, cast the handle (std::dynamic_pointer_cast).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "community/progress_channel.hpp"
#include "lib/error.hpp"
#include "records/community_records.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {

class CommunityProvider {
 public:
  virtual ~CommunityProvider() = default;

  // The provider's key in COMMUNITY_PROVIDERS.
  [[nodiscard]] virtual std::string name() const = 0;
  // Loads the catalogue. Providers that need no loading keep this default, which succeeds at once.
  virtual asio::awaitable<Result<void>> refresh();
  // Answers at once, never waits.
  [[nodiscard]] virtual ProviderState get_state() const = 0;
  // At most `limit` items of page `page` (from 0) that pass the search options.
  virtual asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t page, std::uint32_t limit,
                                                              SearchConfig search) = 0;
  // The resource's manifest: its item and its files by device.
  virtual asio::awaitable<Result<ResourceManifestV1>> get_item(std::string name) = 0;
  // Downloads the resource's file for the device, reporting on `progress`; answers the local path.
  virtual asio::awaitable<Result<std::string>> download(std::string name, std::string device,
                                                        ProgressChannel progress) = 0;
  // How many entries pass the filter (all of them without one).
  virtual asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) = 0;
};

}  // namespace tarvelin
