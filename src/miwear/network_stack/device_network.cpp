/*
 * Ties a connected device to a network session in both directions. Packets the session emits leave
 * through the link's send callback on the device's NetWork channel, and packets the device
 * receives reach the session through the sink installed at the end. The link and the options have
 * to be complete before the session starts, because both are moved into it.
 */
#include "miwear/network_stack/device_network.hpp"

#include "app/globals.hpp"
#include "config/config_store.hpp"
#include "logger/log.hpp"
#include "miwear/device/connection_tasks.hpp"
#include "miwear/network_stack/network_session.hpp"

namespace tarvelin::network_stack {

namespace {

class SessionSink final : public miwear::NetworkSink {
 public:
  explicit SessionSink(std::shared_ptr<NetworkSession> session) : session_(std::move(session)) {}
  // The session's end is tied to the sink's: once the last owner drops the sink, the session is
  // closed.
  ~SessionSink() override { session_->close(); }

  asio::awaitable<bool> input(miwear::Bytes packet) override {
    co_return co_await session_->input(std::move(packet));
  }

 private:
  std::shared_ptr<NetworkSession> session_;
};

std::optional<std::filesystem::path> capture_dir() {
  auto handle = app_handle();
  if (!handle.ok()) return std::nullopt;
  auto paths = (*handle)->paths();
  if (!paths.ok()) return std::nullopt;
  return paths->log_dir / "rslogs";
}

}  // namespace

asio::awaitable<Result<void>> start_network_sharing(const std::shared_ptr<miwear::MiWearDevice>& device) {
  const MiWearState state = co_await device->state();
  // The device is handed a sink that owns the session, so a strong pointer inside the link could
  // close an ownership cycle and keep this destructor chain from running.
  std::weak_ptr<miwear::MiWearDevice> weak = device;
  NetworkLink link;
  link.device_addr = state.addr;
  link.mtu = state.network_mtu;
  link.send = [weak](std::span<const std::uint8_t> packet) -> asio::awaitable<Result<void>> {
    auto d = weak.lock();
    if (!d) co_return CoreError::message("device gone");
    co_return co_await d->send(packet, miwear::DataChannel::NetWork, miwear::DataEncryption::Plain);
  };
  link.authenticated = [weak]() -> asio::awaitable<bool> {
    auto d = weak.lock();
    // A device that is gone counts as not authenticated.
    if (!d) co_return false;
    auto s = co_await d->read_state();
    co_return s->sec_keys.has_value();
  };
  NetworkOptions options;
  options.capture_dir = capture_dir();
  options.allow_local_destinations = config_snapshot().allow_local_destinations;
  options.spawn = [](asio::awaitable<void> task) { miwear::spawn_connection_task(std::move(task)); };
  auto session = NetworkSession::start(std::move(link), std::move(options));
  device->set_network_sink(std::make_shared<SessionSink>(std::move(session)));
  TLOG_INFO("app_lib::miwear::device", "Network stack is running now.");
  co_return ok();
}

}  // namespace tarvelin::network_stack
