/*
 * Opens a serial-port channel through the plug-in and wraps it as a stream link, and runs the
 * polling scan. connect_spp_link turns the plug-in's connected callback into a one-shot that the
 * coroutine awaits, then hands out an SppLink. After subscribe, received bytes and the channel's
 * close flow from the plug-in's listener through deliver to the handler, while write and close run
 * the plug-in's calls on blocking threads. Plain references and pointers to the plug-in are kept
 * throughout, so it must outlive the links and the pending callbacks.
 */
#include "plugins/btclassic-spp/spp_link.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "lib/async/mutex.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "miwear/transport/socket_transport.hpp"

namespace tarvelin::bt {

namespace {

constexpr const char* kTarget = "app_lib::bt::spp";

// Must be owned by a shared_ptr, since subscribe calls shared_from_this.
class SppLink final : public miwear::LinkTransport, public std::enable_shared_from_this<SppLink> {
 public:
  SppLink(BtclassicSpp& spp, std::string address) : spp_(spp), address_(std::move(address)) {}

  miwear::LinkStyle style() const noexcept override { return miwear::LinkStyle::Stream; }
  std::size_t max_frame_size() const noexcept override { return miwear::kStreamFrameSize; }
  const std::string& address() const noexcept override { return address_; }

  Result<void> subscribe(miwear::LinkEventHandler handler) override {
    {
      std::lock_guard lock(mutex_);
      // One subscriber per link: a second call is refused and the first handler stays.
      if (handler_) return CoreError::message("Link already has a subscriber");
      handler_ = std::move(handler);
    }
    // The plug-in keeps the listener, so it holds only a weak reference: it does not keep the link
    // alive, and events after the link's end are dropped. The mutex is already released here, so
    // an event arriving during the call can take it in deliver.
    std::weak_ptr<SppLink> weak = shared_from_this();
    auto set = spp_.set_data_listener([weak](SppLinkEvent event) {
      auto self = weak.lock();
      if (!self) return;
      if (event.kind == SppLinkEvent::Kind::Data) {
        self->deliver(miwear::LinkEvent::chunk(std::move(event.data)));
      } else {
        self->deliver(miwear::LinkEvent::failure(CoreError::message(event.message)));
      }
    });
    if (!set) return CoreError::message("SPP set_data_listener failed: " + set.error().plain_text());
    return ok();
  }

  asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) override {
    // Held until the send has ended, so concurrent writes reach the plug-in one at a time.
    auto guard = co_await write_mutex_.lock();
    // Checked after the wait for the lock, because the link may have closed meanwhile.
    if (is_closed()) co_return CoreError::message("Link closed");
    // The blocking task owns its bytes and does not depend on the caller's buffer.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    BtclassicSpp* spp = &spp_;
    std::function<Result<void>()> send = [spp, copy = std::move(copy)]() { return spp->send(copy); };
    auto sent = co_await async::spawn_blocking(std::move(send));
    if (!sent) co_return CoreError::message("SPP send failed: " + sent.error().plain_text());
    co_return ok();
  }

  asio::awaitable<void> close() override {
    {
      std::lock_guard lock(mutex_);
      // A second close returns at once, without waiting for the first one's disconnect. Only
      // closed_ counts here, so a link that failed is still disconnected.
      if (closed_) co_return;
      // Set before disconnecting, so that deliver drops the close event this may cause. The lock
      // ends before the await, as a std::mutex must be unlocked on the thread that locked it.
      closed_ = true;
    }
    BtclassicSpp* spp = &spp_;
    std::function<Result<void>()> drop = [spp]() { return spp->disconnect(); };
    auto done = co_await async::spawn_blocking(std::move(drop));
    if (!done) TLOG_WARN(kTarget, "SPP disconnect: {}", done.error().full_text());
  }

 private:
  // The handler runs with mutex_ held, which keeps events in sequence; it must not block on
  // subscribe, write or close of this link, since they take the same mutex.
  void deliver(miwear::LinkEvent event) {
    std::lock_guard lock(mutex_);
    if (closed_ || failed_ || !handler_) return;
    // The first error is the last event the handler gets; from then on write answers "Link
    // closed".
    if (event.is_error()) failed_ = true;
    handler_(std::move(event));
  }
  bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_ || failed_;
  }

  BtclassicSpp& spp_;
  const std::string address_;
  // Serialises whole sends and is held across awaits, unlike mutex_, which guards handler_,
  // closed_ and failed_ for short steps.
  async::AsyncMutex write_mutex_;
  std::mutex mutex_;
  miwear::LinkEventHandler handler_;
  bool closed_ = false;
  bool failed_ = false;
};

// Shared by the waiting coroutine, the connected callback and its task; whoever moves the sender
// out under the mutex is the one to use it.
struct NotifierSlot {
  std::mutex mutex;
  async::OneshotSender<Result<SppConnection>> sender;
};

}  // namespace

asio::awaitable<Result<BTDevice>> connect_spp_link(BtclassicSpp& spp, std::string address,
                                                   std::chrono::milliseconds open_wait) {
  auto [tx, rx] = async::make_oneshot<Result<SppConnection>>();
  auto slot = std::make_shared<NotifierSlot>();
  slot->sender = std::move(tx);
  BtclassicSpp* plugin = &spp;
  // Registered before connect, so an open that completes during that call is not missed.
  auto set = spp.set_connected_callback([slot, plugin] {
    TLOG_INFO(kTarget, "SPP Connected!");
    // Called under the plug-in's state lock: the copy of the connection is taken by a task.
    async::spawn([](std::shared_ptr<NotifierSlot> s, BtclassicSpp* p) -> asio::awaitable<void> {
      // The slot and plug-in arrive as parameters, which are copied into the coroutine's frame;
      // captures would die with the temporary lambda.
      auto info = p->connected_device_info();
      async::OneshotSender<Result<SppConnection>> sender;
      {
        std::lock_guard lock(s->mutex);
        sender = std::move(s->sender);
      }
      // Empty after a timeout or an earlier notification, and then nothing is sent.
      if (sender.valid()) sender.send(std::move(info));
      co_return;
    }(slot, plugin));
  });
  if (!set) co_return std::move(set).error();
  TLOG_INFO(kTarget, "BTDevice connecting...");
  std::function<Result<bool>()> open = [plugin, address]() { return plugin->connect(address); };
  auto started = co_await async::spawn_blocking(std::move(open));
  if (!started) co_return std::move(started).error().context("Failed to initiate SPP connect");
  if (!*started) co_return CoreError::message("SPP Connect failed!");

  auto opened = co_await rx.receive_for(open_wait);
  if (!opened) {
    // The one-shot is dropped here, so a late notification finds the slot empty.
    std::lock_guard lock(slot->mutex);
    slot->sender = {};
    co_return CoreError::message("SPP connection failed or timed out");
  }
  // The wait succeeded, but the value is itself a Result: reading the connection's details may
  // have failed.
  if (!opened.value->ok()) co_return std::move(*opened.value).error().context("SPP device info missing");
  SppConnection info = **opened.value;
  TLOG_INFO(kTarget, "Connected to SPP Device: addr={}, name={}", info.addr, info.name.value_or(""));
  BTDevice device;
  device.kind = LinkKind::Spp;
  device.address = info.addr;
  device.name = info.name;
  device.transport = std::make_shared<SppLink>(spp, info.addr);
  co_return device;
}

// Blocks its thread throughout. The time is checked only before each poll: with 2500 ms the polls
// fall at about 0, 1 and 2 s and the scan stops at about 3 s. A failed poll is logged and the next
// one still runs.
void spp_scan_thread(BtclassicSpp& spp, ScanSink sink, std::chrono::milliseconds duration) {
  if (auto started = spp.start_scan(); !started) {
    TLOG_ERROR(kTarget, "SPP start_scan failed: {}", started.error().full_text());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    auto devices = spp.get_scanned_devices();
    if (!devices) {
      TLOG_WARN(kTarget, "Failed to get SPP devices: {}", devices.error().full_text());
    } else {
      sink(spp_device_info(*devices));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (auto stopped = spp.stop_scan(); !stopped) {
    TLOG_ERROR(kTarget, "SPP stop_scan failed: {}", stopped.error().full_text());
  }
}

}  // namespace tarvelin::bt
