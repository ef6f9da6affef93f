/*
 * Creates the connection object, starts its background tasks, guards its state and takes it down
 * again. create starts a pool worker and a receive loop on one strand, plus a watcher that waits
 * for a disconnect. The tasks get only weak references to the device but share ownership of the
 * pool or queue they work on. For sending, build_frame makes the bytes with the state's key and
 * write_chunked passes them to the writer in pieces.
 */
#include "miwear/device/miwear_device.hpp"

#include <utility>

#include "config/config_store.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/race.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/connection_tasks.hpp"
#include "miwear/receive/receive_path.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::device";

FrameWriter::PieceDelay configured_piece_delay() {
  return [] { return std::chrono::milliseconds(config_fragments_send_delay()); };
}

// Ends on the next disconnect broadcast or when the device is dropped; then the pool stops and every
// request still waiting for a reply fails at once.
asio::awaitable<void> watch_disconnect(std::weak_ptr<MiWearDevice> weak, std::shared_ptr<CommandPool> pool,
                                       std::shared_ptr<ReceiveQueue> queue,
                                       std::shared_ptr<async::Notify> dropped,
                                       async::BroadcastReceiver<async::DisconnectNotice> notices) {
  co_await async::first_of(notices.recv(), dropped->notified());
  // Pool and queue are owned by this task too, so they can be stopped even when the device is
  // already gone. The device is locked only briefly for its waiters; a lasting strong reference
  // would keep it alive.
  pool->stop();
  queue->close();
  if (auto device = weak.lock()) device->replies().close_waiters();
}

}  // namespace

std::shared_ptr<MiWearDevice> MiWearDevice::create(bt::BTDevice link, MiWearState initial,
                                                   DeviceOptions options) {
  auto device =
      std::make_shared<MiWearDevice>(Token{}, std::move(link), std::move(initial), std::move(options));
  // Must follow make_shared: inside the constructor weak_from_this() would still be empty, and the
  // tasks would never find their device.
  device->start_tasks();
  return device;
}

// Members are initialised in their declaration order. writer_ reads link_ and pool_ reads
// options_, because the parameters have been moved from by then, so link_ and options_ must stay
// declared first.
MiWearDevice::MiWearDevice(Token, bt::BTDevice link, MiWearState initial, DeviceOptions options)
    : link_(std::move(link)),
      options_(std::move(options)),
      writer_(link_.transport),
      state_(std::move(initial)),
      receive_queue_(std::make_shared<ReceiveQueue>()),
      strand_(async::make_task_strand(async::async_runtime().executor())),
      pool_(std::make_shared<CommandPool>(options_.pool)),
      dropped_(std::make_shared<async::Notify>()) {}

MiWearDevice::~MiWearDevice() {
  pool_->stop();
  receive_queue_->close();
  // Without this wake-up the watcher would go on waiting for a disconnect broadcast and keep the
  // pool and queue alive.
  dropped_->notify_one();
}

void MiWearDevice::start_tasks() {
  // Subscribed before anything can disconnect, so the watcher never misses its broadcast.
  auto notices = async::DISCONNECT_BROADCAST().subscribe();
  spawn_connection_task(strand_, CommandPool::run(pool_, weak_from_this()));
  spawn_connection_task(strand_, run_receive_loop(weak_from_this(), receive_queue_, options_.stray_quiet));
  spawn_connection_task(
      watch_disconnect(weak_from_this(), pool_, receive_queue_, dropped_, std::move(notices)));
}

asio::awaitable<MiWearState> MiWearDevice::state() {
  auto guard = co_await state_lock_.read();
  co_return state_;
}

asio::awaitable<StateAccess<false>> MiWearDevice::read_state() {
  co_return StateAccess<false>(co_await state_lock_.read(), state_);
}

asio::awaitable<StateAccess<true>> MiWearDevice::write_state() {
  co_return StateAccess<true>(co_await state_lock_.write(), state_);
}

asio::awaitable<Result<BuiltFrame>> MiWearDevice::build_frame(std::span<const std::uint8_t> data,
                                                              DataChannel channel,
                                                              DataEncryption encryption) {
  std::optional<Bytes> enc_key;
  if (encryption == DataEncryption::Encrypted) {
    auto guard = co_await state_lock_.read();
    // The key is copied so that the state lock is released before the frame is built. The span
    // below points into this local copy. Without keys it stays empty, and build_data_frame refuses
    // encrypted data.
    if (state_.sec_keys) enc_key = state_.sec_keys->enc_key;
  }
  std::optional<std::span<const std::uint8_t>> key;
  if (enc_key) key = std::span<const std::uint8_t>(*enc_key);
  co_return build_data_frame(sequence_, data, channel, encryption, key);
}

asio::awaitable<Result<void>> MiWearDevice::write_chunked(std::span<const std::uint8_t> frame) {
  // Taken without a trip through the scheduler when no writer holds or waits for it.
  auto guard = state_lock_.try_read();
  if (!guard) guard = co_await state_lock_.read();
  const auto max_frame_size = static_cast<std::size_t>(state_.max_frame_size);
  // A named value: a conditional expression as a coroutine argument is mishandled by GCC 12.
  FrameWriter::PieceDelay delay = options_.piece_delay ? options_.piece_delay : configured_piece_delay();
  // The guard is a local, so it is held until the last piece is written. A 1200-byte frame with a
  // max_frame_size of 500 goes out as 500, 500 and 200 bytes under one lock.
  co_return co_await writer_.write_chunked(frame, max_frame_size, std::move(delay));
}

asio::awaitable<Result<void>> MiWearDevice::send_raw(std::span<const std::uint8_t> bytes) {
  co_return co_await writer_.write_raw(bytes);
}

void MiWearDevice::register_packet_callback(std::uint32_t type,
                                            std::function<void(const pb::WatchPacket&)> callback) {
  replies_.add_callback(
      type, std::make_shared<const std::function<void(const pb::WatchPacket&)>>(std::move(callback)));
}

void MiWearDevice::set_network_sink(std::shared_ptr<NetworkSink> sink) {
  std::lock_guard lock(sink_mutex_);
  network_sink_ = std::move(sink);
}

std::shared_ptr<NetworkSink> MiWearDevice::network_sink() const {
  std::lock_guard lock(sink_mutex_);
  // Returns a shared reference, so a caller's sink stays alive even if disconnect empties the
  // member meanwhile.
  return network_sink_;
}

asio::awaitable<Result<void>> MiWearDevice::disconnect() {
  if (disconnected_) co_return ok();
  set_network_sink(nullptr);
  const std::string addr = (co_await state()).addr;
  co_await link_.transport->close();
  // Two racing calls can both pass the first check and both close the transport, but exchange
  // returns false to just one of them. That one clears CONNECTED_DEVICE and emits the event, so
  // neither happens twice.
  if (disconnected_.exchange(true)) co_return ok();
  TLOG_INFO(kTarget, "MiWearDevice::disconnect: Successfully disconnected from Bluetooth device {}", addr);
  co_await CONNECTED_DEVICE().clear_if(this);
  TLOG_INFO(kTarget, "MiWearDevice::disconnect: Cleared CONNECTED_DEVICE for {}", addr);
  emit_device_disconnected();
  co_return ok();
}

}  // namespace tarvelin::miwear
