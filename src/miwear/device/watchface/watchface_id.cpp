/*
 * Reads the id out of a watch-face file and writes a new one into it. The two ranges differ:
 * reading also takes in bytes 34 to 39, which writing leaves alone, and writing reaches bytes 50
 * and 51, which reading does not see. The byte work sits in two functions that touch no file; the
 * two coroutines around them add the file access.
 */
#include "miwear/device/watchface/watchface_id.hpp"

#include <algorithm>
#include <string_view>

#include "fs/private_file.hpp"
#include "lib/async/runtime.hpp"
#include "lib/utf8.hpp"
#include "logger/log.hpp"
#include "miwear/device/watchface/watchface_file.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::size_t kReadIdAt = 34;
// 50 - 34 = 16 bytes.
constexpr std::size_t kReadIdLen = kWatchfaceIdEnd - kReadIdAt;
constexpr std::size_t kWriteIdAt = 40;
constexpr std::size_t kWriteIdLen = 12;

}  // namespace

std::optional<std::string> watchface_id_of(std::span<const std::uint8_t> content) {
  if (content.size() < kReadIdAt + kReadIdLen) return std::nullopt;
  const auto id = content.subspan(kReadIdAt, kReadIdLen);
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
}

asio::awaitable<std::optional<std::string>> read_watchface_id(std::string path) {
  auto content = co_await read_picked_file_prefix(std::move(path), kReadIdAt + kReadIdLen);
  if (!content) co_return std::nullopt;
  auto id = watchface_id_of(*content);
  if (id) TLOG_INFO("app_lib::miwear::device::resutils", "watchface_id: {}", *id);
  co_return id;
}

Result<std::vector<std::uint8_t>> with_watchface_id(std::vector<std::uint8_t> content,
                                                    std::string_view new_id) {
  // The smallest content accepted is 40 + 12 = 52 bytes, two more than reading needs.
  if (content.size() < kWriteIdAt + kWriteIdLen) return CoreError::message("File too small to modify");
  const std::size_t n = std::min(new_id.size(), kWriteIdLen);
  // The whole slot is cleared before the copy, so nothing of a longer old id remains behind a
  // shorter new one. A 9-byte id is followed by three zero bytes; of a 15-byte id the first 12 are
  // kept.
  std::fill_n(content.begin() + kWriteIdAt, kWriteIdLen, std::uint8_t{0});
  std::copy_n(new_id.begin(), n, content.begin() + kWriteIdAt);
  return content;
}

asio::awaitable<Result<void>> modify_watchface_id(std::string path, std::string new_id) {
  // The path is copied into the read because the replacement below needs it again.
  auto content = co_await read_picked_file(path);
  if (!content) co_return content.error().prefixed("Read file failed: ");
  auto changed = with_watchface_id(std::move(*content), new_id);
  if (!changed) co_return std::move(changed).error();
  // The work refers to path and changed in this coroutine's frame, which stays in place while the
  // await below is pending. The length is passed along with the bytes, so zero bytes in the
  // content do not cut it short.
  auto replace = [&path, &changed]() -> Result<void> {
    const std::string_view bytes(reinterpret_cast<const char*>(changed->data()), changed->size());
    auto replaced = replace_file_atomically(path, bytes);
    if (!replaced) return replaced.error().prefixed("File replacement failed: ");
    return ok();
  };
  auto replaced = co_await async::spawn_blocking(std::move(replace));
  co_return replaced;
}

}  // namespace tarvelin::miwear
