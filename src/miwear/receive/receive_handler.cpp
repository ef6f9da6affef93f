// The transport side of the receive path: events into the connection's queue, and the one loop that
// takes them in order.

#include <algorithm>
#include <utility>

#include "lib/async/race.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/receive/receive_path.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kRecvTarget = "app_lib::miwear::btrecv";
constexpr const char* kDeviceTarget = "app_lib::miwear::device";

void log_rejected(const FrameReadBatch& batch) {
  if (batch.crc_failures > 0) TLOG_ERROR(kRecvTarget, "Error parsing packet: CRC mismatch");
  if (batch.oversized > 0) TLOG_ERROR(kRecvTarget, "Error parsing packet: frame longer than the link allows");
  if (batch.crc_failures == 0 && batch.oversized == 0 && batch.skipped_bytes > 0) {
    TLOG_ERROR(kRecvTarget, "Error parsing packet: Magic not found");
  }
}

// Where the frames behind a hello reply begin: the first A5 A5 after its BA DC FE, else its end.
std::size_t hello_reply_end(std::span<const std::uint8_t> chunk) {
  for (std::size_t i = 3; i + 1 < chunk.size(); ++i) {
    if (chunk[i] == kLinkMagic && chunk[i + 1] == kLinkMagic) return i;
  }
  return chunk.size();
}

asio::awaitable<void> handle_batch(const std::shared_ptr<MiWearDevice>& device, FrameReadBatch batch) {
  log_rejected(batch);
  if (!batch.packets.empty()) co_await handle_link_packets(device, std::move(batch.packets));
}

asio::awaitable<void> handle_chunk(const std::shared_ptr<MiWearDevice>& device,
                                   std::span<const std::uint8_t> chunk) {
  LinkFrameReader& reader = device->receive_buffer().reader;
  // Only between frames: inside a frame these bytes are its data.
  if (reader.idle() && is_hello_reply(chunk)) {
    const std::size_t end = hello_reply_end(chunk);
    co_await handle_hello_reply(device);
    // Frames the watch wrote right behind its reply arrive in the same chunk on a byte stream.
    if (end == chunk.size()) co_return;
    chunk = chunk.subspan(end);
  }
  FrameReadBatch batch = reader.feed(chunk);
  co_await handle_batch(device, std::move(batch));
}

// Whether the device still lives and holds part of a frame; nothing when it has gone.
std::optional<bool> holds_candidate(const std::weak_ptr<MiWearDevice>& weak) {
  auto device = weak.lock();
  if (!device) return std::nullopt;
  return !device->receive_buffer().reader.idle();
}

}  // namespace

LinkEventHandler make_receive_handler(std::weak_ptr<MiWearDevice> weak) {
  return [weak = std::move(weak)](LinkEvent event) {
    auto device = weak.lock();
    if (!device) return;
    device->receive_queue().push(std::move(event));
  };
}

asio::awaitable<void> run_receive_loop(std::weak_ptr<MiWearDevice> weak, std::shared_ptr<ReceiveQueue> queue,
                                       std::chrono::milliseconds quiet) {
  std::deque<LinkEvent> events;
  for (;;) {
    queue->take(events);
    if (queue->closed()) co_return;
    if (events.empty()) {
      const auto holding = holds_candidate(weak);
      if (!holding) co_return;
      if (!*holding) {
        co_await queue->wake().notified();
        continue;
      }
      // A frame candidate is waiting for bytes: give it up when none come for a while, so the frames
      // held behind a stray header are not kept until their senders time out.
      auto woken = co_await async::first_of(queue->wake().notified(), async::deadline(quiet));
      if (woken.index() == 0) continue;
      auto device = weak.lock();
      if (!device) co_return;
      queue->started_one();
      FrameReadBatch batch = device->receive_buffer().reader.give_up_candidate();
      co_await handle_batch(device, std::move(batch));
      queue->finished_one();
      continue;
    }
    auto device = weak.lock();
    if (!device) co_return;
    for (LinkEvent& event : events) {
      if (queue->closed()) co_return;
      if (event.is_error()) {
        co_await device_receive_error(device, std::move(*event.error));
      } else {
        co_await handle_chunk(device, event.data);
      }
      queue->finished_one();
    }
  }
}

asio::awaitable<void> device_receive_error(std::shared_ptr<MiWearDevice> device, CoreError error) {
  TLOG_ERROR(kDeviceTarget, "BT subscription error: {}", error.full_text());
  co_await CONNECTED_DEVICE().clear_if(device.get());
  TLOG_INFO(kDeviceTarget, "Device disconnected due to error, cleaned CONNECTED_DEVICE");
  (void)co_await device->disconnect();
}

}  // namespace tarvelin::miwear
