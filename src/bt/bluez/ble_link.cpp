/*
 * Opens a BLE link in fixed order: connect, read the peripheral, discover services, pick the two
 * characteristics, then wrap the central in a transport. From there notifications and the loss of
 * the link flow from the central's callbacks through deliver() to the one subscriber, while writes
 * queue on their own lock. The closed and failed flags decide on both paths whether anything still
 * passes.
 */
#include "bt/bluez/ble_link.hpp"

#include <mutex>
#include <utility>

#include "app/startup_output.hpp"
#include "lib/async/mutex.hpp"
#include "logger/log.hpp"
#include "miwear/transport/bt_address.hpp"
#include "miwear/transport/socket_transport.hpp"
#include "tools/uuid_match.hpp"

namespace tarvelin::bt {

namespace {

constexpr const char* kTarget = "app_lib::bt::ble";

// Text that does not parse becomes the nil UUID, which contains none of the short ids sought, so
// one odd entry is passed over without ending the search.
Uuid parse_or_nil(const std::string& text) {
  auto parsed = Uuid::parse(text);
  if (auto* u = std::get_if<Uuid>(&parsed)) return *u;
  return Uuid{};
}

// Notifications of the recv characteristic become data events; the link's loss (reported by the central)
// becomes the one error event. Nothing is delivered after close().
class BleLink final : public miwear::LinkTransport, public std::enable_shared_from_this<BleLink> {
 public:
  BleLink(std::shared_ptr<BleCentral> central, std::string address, MiWearBleCharaUuid chara)
      : central_(std::move(central)), address_(std::move(address)), chara_(chara) {}

  miwear::LinkStyle style() const noexcept override { return miwear::LinkStyle::Notifications; }
  std::size_t max_frame_size() const noexcept override { return miwear::kNotificationFrameSize; }
  const std::string& address() const noexcept override { return address_; }

  Result<void> subscribe(miwear::LinkEventHandler handler) override {
    {
      // The handler is stored before the central is asked for notifications, so the first one
      // finds it. The lock ends with this block because deliver() takes the same mutex, and a
      // callback arriving during the central's subscribe call would otherwise block.
      std::lock_guard lock(mutex_);
      if (handler_) return CoreError::message("Link already has a subscriber");
      if (closed_) return CoreError::message("Link closed");
      handler_ = std::move(handler);
    }
    // The link owns a share of the central, so a shared pointer inside the central's callbacks
    // could keep both alive for good.
    std::weak_ptr<BleLink> weak = shared_from_this();
    // Installed before the subscription, so a loss that happens while subscribing is reported too.
    central_->set_link_lost_listener([weak](CoreError why) {
      if (auto self = weak.lock()) self->deliver(miwear::LinkEvent::failure(std::move(why)));
    });
    auto subscribed =
        central_->subscribe(chara_.recv.to_string(), [weak](std::span<const std::uint8_t> bytes) {
          if (auto self = weak.lock()) {
            // The event gets its own copy, because the span is only lent to the callback.
            self->deliver(miwear::LinkEvent::chunk(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
          }
        });
    if (!subscribed) return std::move(subscribed).error().context("BLE subscribe call failed");
    return ok();
  }

  asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) override {
    // An oversized write is refused whole; splitting into frames is up to the caller.
    if (bytes.size() > max_frame_size()) {
      co_return CoreError::message("Write of " + std::to_string(bytes.size()) + " bytes exceeds the link's " +
                                   std::to_string(max_frame_size()) + "-byte limit");
    }
    // One write at a time reaches the central. The closed test follows the wait, since the link
    // may close or fail while this write is queued.
    auto guard = co_await write_mutex_.lock();
    if (is_closed()) co_return CoreError::message("Link closed");
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    auto written = co_await central_->write(chara_.sent.to_string(), std::move(copy));
    if (!written) co_return std::move(written).error().context("BLE send_data failed");
    co_return ok();
  }

  asio::awaitable<void> close() override {
    {
      // The first close sets the flag before disconnecting, so a loss caused by the disconnect
      // itself is not delivered. Later calls return at once without waiting for it. The block ends
      // before co_await because a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      if (closed_) co_return;
      closed_ = true;
    }
    auto done = co_await central_->disconnect();
    if (!done) TLOG_WARN(kTarget, "BLE disconnect: {}", done.error().full_text());
  }

 private:
  // The handler must not call subscribe(), or start close() or write(), directly on this thread:
  // the mutex is held and is not recursive.
  void deliver(miwear::LinkEvent event) {
    // Held while the handler runs, so that close() cannot return while an event is still on its way.
    std::lock_guard lock(mutex_);
    if (closed_ || !handler_ || failed_) return;
    // Set before the handler runs; after it, further data and errors are dropped and writes are
    // refused.
    if (event.is_error()) failed_ = true;
    handler_(std::move(event));
  }
  bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_ || failed_;
  }

  std::shared_ptr<BleCentral> central_;
  const std::string address_;
  const MiWearBleCharaUuid chara_;
  // Held across a suspended write, which mutex_ must not be; mutex_ guards the handler and the two
  // flags for short sections.
  async::AsyncMutex write_mutex_;
  std::mutex mutex_;
  miwear::LinkEventHandler handler_;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace

MiWearBleCharaUuid find_watch_roles(const std::vector<BleService>& services) {
  MiWearBleCharaUuid roles;
  for (const auto& service : services) {
    if (!uuid_contains_short_id(parse_or_nil(service.uuid), "fe95", true)) continue;
    for (const auto& chara : service.characteristics) {
      const Uuid uuid = parse_or_nil(chara.uuid);
      // Two independent tests, so a UUID containing both ids would fill both roles.
      if (uuid_contains_short_id(uuid, "005e", false)) roles.recv = uuid;
      if (uuid_contains_short_id(uuid, "005f", false)) roles.sent = uuid;
    }
  }
  return roles;
}

asio::awaitable<Result<BTDevice>> connect_ble_link(std::string address) {
  auto central = ble_handler();
  if (!central) co_return std::move(central).error();
  auto connected = co_await (*central)->connect(address);
  if (!connected) co_return std::move(connected).error().context("Failed to connect");
  auto peripheral = (*central)->connected_peripheral();
  if (!peripheral) co_return CoreError::message("No connected device");
  auto services = co_await (*central)->discover_services();
  if (!services) co_return std::move(services).error().context("Failed to discover BLE services");
  for (const auto& service : *services) {
    print_line("Found service " + service.uuid);
    for (const auto& chara : service.characteristics) print_line("  Chara UUID=" + chara.uuid);
  }
  BTDevice device;
  device.kind = LinkKind::Ble;
  // Uses the address the central reports, not the argument, and keeps it as reported if it cannot
  // be normalized. The transport below gets the same text, so both agree.
  device.address = normalize_bt_address(peripheral->address).value_or(peripheral->address);
  device.name = peripheral->name;
  device.chara = find_watch_roles(*services);
  device.transport = std::make_shared<BleLink>(*central, device.address, device.chara);
  co_return device;
}

}  // namespace tarvelin::bt
