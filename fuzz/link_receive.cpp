// The link frame reader and the receive path behind it, over a scripted transport: any bytes from the
// watch, cut into chunks, reach a device as its transport would deliver them. Input: the first byte picks
// whether the device holds session keys (bit 0, so Encrypted packets are decrypted); then each chunk is a
// length byte and that many bytes, the last chunk taking what is left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "device/scripted_transport.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connection_tasks.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/receive/receive_path.hpp"
#include "miwear/transport/bt_device.hpp"

namespace {

using namespace tarvelin;

asio::awaitable<void> give_keys(miwear::MiWearDevice& device) {
  SecurityKeys keys{.enc_key = std::vector<std::uint8_t>(16, 0x11),
                    .dec_key = std::vector<std::uint8_t>(16, 0x22),
                    .enc_nonce = std::vector<std::uint8_t>(4, 0x33),
                    .dec_nonce = std::vector<std::uint8_t>(4, 0x44)};
  auto state = co_await device.write_state();
  state->sec_keys = std::move(keys);
}

template <class Done>
void wait_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::size_t idle = miwear::live_connection_tasks();
  auto link = std::make_shared<test_util::ScriptedTransport>(244);
  {
    bt::BTDevice bt;
    bt.address = "fuzz";
    bt.transport = link;
    auto state = miwear::initial_device_state(bt, "watch");
    miwear::DeviceOptions options;
    options.piece_delay = [] { return std::chrono::milliseconds(0); };
    options.reply_timeout = std::chrono::milliseconds(50);
    auto device = miwear::MiWearDevice::create(std::move(bt), std::move(state), std::move(options));
    if (data[0] & 1) async::block_on(give_keys(*device));
    (void)link->subscribe(miwear::make_receive_handler(device));
    std::size_t at = 1;
    while (at < size) {
      std::size_t n = data[at++];
      if (n == 0 || at + n > size) n = size - at;
      link->deliver(std::vector<std::uint8_t>(data + at, data + at + n));
      at += n;
    }
    // Everything delivered is handled before the device goes; its own tasks (receive loop, pool worker,
    // disconnect watcher) stay while it lives, so their count cannot tell.
    wait_until([&] { return device->receive_queue().drained(); });
  }
  wait_until([] { return miwear::live_connection_tasks() <= idle; });
  return 0;
}
