#include "miwear/device/connect.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/events.hpp"
#include "config/config_store.hpp"
#include "lib/async/mutex.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/receive/receive_path.hpp"
#include "miwear/transport/bt_address.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::device";

async::AsyncMutex& connect_mutex() {
  static auto* mutex = new async::AsyncMutex();
  return *mutex;
}

// Disconnects the connected device unless it has `address`. True when the connect is already done.
asio::awaitable<Result<bool>> settle_previous(const std::string& address, std::chrono::milliseconds pause) {
  auto current = co_await CONNECTED_DEVICE().get();
  if (!current) co_return false;
  if ((co_await current->state()).addr == address) {
    TLOG_INFO(kTarget, "Already connected to this device. No action needed.");
    co_return true;
  }
  TLOG_INFO(kTarget, "Switching device, disconnecting from the old one first.");
  auto disconnected = co_await current->disconnect();
  if (!disconnected) co_return std::move(disconnected).error();
  current.reset();
  co_await async::sleep_for(pause);
  co_return false;
}

// current_device becomes `state`; a new address is also appended to paired_devices (entries already
// there are left as they are).
std::function<void()> remember_device(MiWearState state) {
  return [state = std::move(state)] {
    update_config([&](AppConfig& config) {
      config.current_device = state;
      const bool known = std::any_of(config.paired_devices.begin(), config.paired_devices.end(),
                                     [&](const MiWearState& paired) { return paired.addr == state.addr; });
      if (!known) config.paired_devices.push_back(state);
    });
  };
}

// The live state takes the paired entry's network_mtu; the configuration gets the state as it was
// built. The file is written on the blocking pool.
asio::awaitable<void> record_in_config(MiWearDevice& device) {
  MiWearState copy = co_await device.state();
  const auto paired_mtu = APP_CONFIG.read([&](const AppConfig& config) -> std::optional<std::uint16_t> {
    for (const auto& paired : config.paired_devices) {
      if (paired.addr == copy.addr) return paired.network_mtu;
    }
    return std::nullopt;
  });
  if (paired_mtu) (co_await device.write_state())->network_mtu = *paired_mtu;
  // Built outside this coroutine and awaited as a named value: GCC 12 mishandles lambda temporaries
  // with captures in a co_await expression.
  std::function<void()> save = remember_device(std::move(copy));
  co_await async::spawn_blocking(std::move(save));
}

// Closes the link of a device that never became the connected one; dropping the device then stops its
// pool worker and watcher.
asio::awaitable<CoreError> abandon(std::shared_ptr<MiWearDevice> device, CoreError why) {
  co_await device->link().transport->close();
  co_return why;
}

CoreError link_lost() { return CoreError::message("连接失败: the link closed while connecting"); }

asio::awaitable<Result<void>> open_and_announce(std::string address, std::string name,
                                                ConnectOptions& options) {
  if (!options.open_link) co_return CoreError::message("连接失败: no link opener was given");
  auto link = co_await options.open_link(address, options.connect_type);
  if (!link) {
    TLOG_ERROR(kTarget, "Connect to {} failed: {}", address, link.error().full_text());
    co_return link.error().prefixed("连接失败: ");
  }

  MiWearState initial = initial_device_state(*link, name);
  auto device = MiWearDevice::create(std::move(*link), std::move(initial), options.device);
  auto subscribed = device->link().transport->subscribe(make_receive_handler(device));
  if (!subscribed) co_return co_await abandon(std::move(device), std::move(subscribed).error());
  if (options.start_services) {
    auto started = co_await options.start_services(device);
    if (!started) co_return co_await abandon(std::move(device), std::move(started).error());
  }
  TLOG_INFO(kTarget, "Listening messages from device...");
  if (device->disconnected()) co_return link_lost();

  co_await record_in_config(*device);
  if (options.register_callbacks) options.register_callbacks(*device);
  TLOG_INFO(kTarget, "[MiWearDevice] Connected to device successfully!");
  // Stored before the event, so whoever reacts to it finds the device.
  co_await set_connected_device(device);
  // A link that failed meanwhile was disconnected before it could be stored; it must not stay there.
  if (device->disconnected()) {
    co_await CONNECTED_DEVICE().clear_if(device.get());
    co_return link_lost();
  }
  if (Shell* shell = current_shell()) (void)emit_event(*shell, "device-connected", nullptr);
  co_return ok();
}

}  // namespace

MiWearState initial_device_state(const bt::BTDevice& link, const std::string& name) {
  MiWearState state;
  state.name = link.name && !link.name->empty() ? *link.name : name;
  state.addr = link.address;
  state.bleservice = link.chara;
  state.max_frame_size = link.max_frame_size();
  state.network_mtu = kDefaultNetworkMtu;
  return state;
}

asio::awaitable<Result<void>> connect_device(std::string address, std::string name, ConnectOptions options) {
  if (auto normalized = bt::normalize_bt_address(address)) address = std::move(*normalized);
  auto one_at_a_time = co_await connect_mutex().lock();
  auto settled = co_await settle_previous(address, options.switch_pause);
  if (!settled) co_return std::move(settled).error();
  if (*settled) co_return ok();
  co_return co_await open_and_announce(std::move(address), std::move(name), options);
}

}  // namespace tarvelin::miwear
