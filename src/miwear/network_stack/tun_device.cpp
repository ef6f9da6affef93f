#include "miwear/network_stack/tun_device.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/async/race.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr const char* kTarget = "app_lib::miwear::network_stack";
constexpr std::size_t kSendBatch = 64;

}  // namespace

MiWearTunDevice::MiWearTunDevice(std::shared_ptr<PacketChannel> inbound,
                                 std::shared_ptr<PacketChannel> outbound, SharedMeter write_meter,
                                 SharedMeter read_meter, std::optional<PacketCapture> capture)
    : inbound_(std::move(inbound)),
      outbound_(std::move(outbound)),
      write_meter_(std::move(write_meter)),
      read_meter_(std::move(read_meter)),
      capture_(std::move(capture)) {}

asio::awaitable<std::optional<Packet>> MiWearTunDevice::read() {
  TLOG_DEBUG(kTarget, "[MiWearTunDevice] poll_read");
  auto [ec, packet] = co_await inbound_->async_receive(async::as_tuple_awaitable);
  if (ec) {
    TLOG_INFO(kTarget, "[MiWearTunDevice] MiWearTunDevice channel closed");
    co_return std::nullopt;
  }
  taken(packet);
  co_return std::move(packet);
}

std::optional<Packet> MiWearTunDevice::try_read() {
  std::optional<Packet> out;
  inbound_->try_receive([&out](asio::error_code ec, Packet packet) {
    if (!ec) out = std::move(packet);
  });
  if (out) taken(*out);
  return out;
}

void MiWearTunDevice::taken(Packet& packet) {
  const std::size_t n = packet.size();
  read_meter_->record(kMeterWindow, n);
  {
    std::lock_guard lock(capture_mutex_);
    if (capture_) capture_->write(CaptureSide::FromWatch, packet);
  }
  if (n > kReadBuffer) {
    TLOG_WARN(kTarget,
              "[MiWearTunDevice] Received packet ({} bytes) larger than buffer ({} bytes). Truncating.", n,
              kReadBuffer);
    packet.resize(kReadBuffer);
  }
}

bool MiWearTunDevice::write(std::span<const std::uint8_t> packet) {
  return write(Packet(packet.begin(), packet.end()));
}

bool MiWearTunDevice::write(Packet&& packet) {
  const std::size_t n = packet.size();
  std::lock_guard lock(capture_mutex_);
  if (capture_) {
    // Captured only once the queue took it, so the capture needs bytes of its own.
    if (!outbound_->try_send(asio::error_code{}, Packet(packet))) {
      refused_.store(true);
      return false;
    }
    capture_->write(CaptureSide::ToWatch, packet);
  } else if (!outbound_->try_send(asio::error_code{}, std::move(packet))) {
    refused_.store(true);
    return false;
  }
  write_meter_->record(kMeterWindow, n);
  return true;
}

void MiWearTunDevice::set_kick(std::function<void()> kick) {
  std::lock_guard lock(kick_mutex_);
  kick_ = std::move(kick);
}

void MiWearTunDevice::kick() {
  // Read first: the send loop calls this for every packet, and a write is refused only rarely.
  if (!refused_.load(std::memory_order_relaxed) || !refused_.exchange(false)) return;
  std::function<void()> kick;
  {
    std::lock_guard lock(kick_mutex_);
    kick = kick_;
  }
  if (kick) kick();
}

void MiWearTunDevice::close() {
  inbound_->close();
  outbound_->close();
}

namespace {

// The loop proper: one packet at a time, in order, until the queue is closed.
asio::awaitable<async::Unit> send_packets(std::shared_ptr<PacketChannel> outbound, PacketSend send,
                                          std::shared_ptr<MiWearTunDevice> device,
                                          std::shared_ptr<std::atomic<bool>> in_flight) {
  for (;;) {
    auto [ec, first] = co_await outbound->async_receive(async::as_tuple_awaitable);
    if (ec) co_return async::Unit{};
    Packet packet = std::move(first);
    // What is queued already goes out in the same turn; after a batch the thread's other tasks run.
    for (std::size_t n = 1;; ++n) {
      device->kick();
      TLOG_DEBUG(kTarget, "[MiWearTunDevice] Sending IP packet ({} bytes) over Bluetooth.", packet.size());
      in_flight->store(true);
      auto sent = co_await send(packet);
      // Cut short by a disconnect: the packet stays the one abandoned.
      const auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return async::Unit{};
      in_flight->store(false);
      if (!sent)
        TLOG_ERROR(kTarget, "[MiWearTunDevice] Error sending packet from send_loop: {}",
                   sent.error().full_text());
      // Taken only when it will be sent in this turn: the next turn starts with a receive of its own.
      if (n == kSendBatch) break;
      bool more = false;
      outbound->try_receive([&packet, &more](asio::error_code e, Packet next) {
        if (e) return;
        packet = std::move(next);
        more = true;
      });
      if (!more) break;
    }
  }
}

}  // namespace

asio::awaitable<void> send_loop(std::shared_ptr<PacketChannel> outbound, PacketSend send,
                                std::shared_ptr<MiWearTunDevice> device,
                                async::BroadcastReceiver<async::DisconnectNotice> disconnect,
                                asio::any_io_executor loop_on) {
  // One race for the whole loop rather than one per packet: a disconnect cancels whatever the loop
  // waits for, the send in flight among them, and every later packet would meet the same end.
  auto in_flight = std::make_shared<std::atomic<bool>>(false);
  auto loop = send_packets(std::move(outbound), std::move(send), std::move(device), in_flight);
  auto packets = [](asio::any_io_executor ex,
                    asio::awaitable<async::Unit> l) -> asio::awaitable<async::Unit> {
    // On an executor of its own the loop's completions no longer pass through the race's strand.
    if (!ex) co_return co_await std::move(l);
    auto run = asio::co_spawn(ex, std::move(l), asio::use_awaitable);
    co_return co_await std::move(run);
  }(std::move(loop_on), std::move(loop));
  auto gone = disconnect.recv();
  auto first = co_await async::first_of(std::move(packets), std::move(gone));
  if (first.index() == 1 && in_flight->load())
    TLOG_INFO(kTarget, "[MiWearTunDevice] Aborted send due to disconnect");
}

}  // namespace tarvelin::network_stack
