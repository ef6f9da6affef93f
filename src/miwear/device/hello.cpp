/*
 * Recognises the watch's hello answer and writes the two fixed frames of the exchange through
 * send_raw.
 */
#include "miwear/device/hello.hpp"

#include "miwear/device/connected_device.hpp"
#include "miwear/device/miwear_device.hpp"

namespace tarvelin::miwear {

bool is_hello_reply(std::span<const std::uint8_t> chunk) noexcept {
  // The size test comes first to guard the indexing; bytes after the third are ignored.
  return chunk.size() >= 3 && chunk[0] == 0xBA && chunk[1] == 0xDC && chunk[2] == 0xFE;
}

asio::awaitable<Result<void>> send_session_config(MiWearDevice& device) {
  co_return co_await device.send_raw(kSessionConfigFrame);
}

asio::awaitable<Result<void>> start_hello() {
  auto device = co_await get_connected_device();
  if (!device) co_return std::move(device).error();
  co_return co_await (*device)->send_raw(kHelloRequest);
}

}  // namespace tarvelin::miwear
