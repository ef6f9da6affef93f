// The transport side of the receive path: chunks into the frame reader, one task per event.

#include <mutex>
#include <utility>

#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/connection_tasks.hpp"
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

void on_chunk(const std::shared_ptr<MiWearDevice>& device, const Bytes& chunk) {
  ReceiveBuffer& buffer = device->receive_buffer();
  FrameReadBatch batch;
  {
    std::lock_guard lock(buffer.mutex);
    // Only between frames: inside a frame these bytes are its data.
    if (buffer.reader.idle() && is_hello_reply(chunk)) {
      spawn_connection_task(handle_hello_reply(device));
      return;
    }
    batch = buffer.reader.feed(chunk);
  }
  log_rejected(batch);
  if (!batch.packets.empty()) spawn_connection_task(handle_link_packets(device, std::move(batch.packets)));
}

}  // namespace

LinkEventHandler make_receive_handler(std::weak_ptr<MiWearDevice> weak) {
  return [weak = std::move(weak)](LinkEvent event) {
    auto device = weak.lock();
    if (!device) return;
    if (event.is_error()) {
      spawn_connection_task(device_receive_error(std::move(device), std::move(*event.error)));
      return;
    }
    on_chunk(device, event.data);
  };
}

asio::awaitable<void> device_receive_error(std::shared_ptr<MiWearDevice> device, CoreError error) {
  TLOG_ERROR(kDeviceTarget, "BT subscription error: {}", error.full_text());
  co_await CONNECTED_DEVICE().clear_if(device.get());
  TLOG_INFO(kDeviceTarget, "Device disconnected due to error, cleaned CONNECTED_DEVICE");
  (void)co_await device->disconnect();
}

}  // namespace tarvelin::miwear
