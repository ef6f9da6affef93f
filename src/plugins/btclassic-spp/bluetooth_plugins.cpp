/*
 * Holds one system-bus connection for the process and builds both Bluetooth plug-ins on it. Each
 * entry point goes through shared_bus(), which keeps the first connection that opens and hands out
 * the same pointer afterwards, while the adapter is looked up afresh each time a central is built.
 */
#include "plugins/btclassic-spp/bluetooth_plugins.hpp"

#include <mutex>
#include <stdexcept>

#include "bt/bluez/bluez_central.hpp"
#include "logger/log.hpp"
#include "plugins/btclassic-spp/btclassic_spp.hpp"

namespace tarvelin {

namespace {

constexpr const char* kTarget = "app_lib::bt";

struct BluetoothCells {
  std::mutex mutex;
  std::shared_ptr<bt::bluez::BluezBus> bus;
  std::shared_ptr<BtclassicSpp> spp;
};

// Allocated once and not deleted, so the cells stay valid while static objects are destroyed at
// exit.
BluetoothCells& cells() {
  static auto* c = new BluetoothCells();
  return *c;
}

Result<std::shared_ptr<bt::bluez::BluezBus>> shared_bus() {
  auto& c = cells();
  std::lock_guard lock(c.mutex);
  // A failed open leaves c.bus empty, so the next call tries again. The lock covers the open, so
  // two callers cannot make two connections.
  if (!c.bus) {
    auto bus = bt::bluez::BluezBus::open_system();
    if (!bus) return std::move(bus).error();
    c.bus = *bus;
  }
  return c.bus;
}

// A central once an adapter is usable; the bus is kept for the next try.
Result<std::shared_ptr<BleCentral>> central_when_usable() {
  auto bus = shared_bus();
  if (!bus) return std::move(bus).error().context("No Bluetooth adapter is available");
  auto adapter = bt::bluez::usable_adapter(**bus);
  if (!adapter) return std::move(adapter).error();
  return bt::bluez::make_bluez_central(*bus);
}

}  // namespace

ShellPlugin build_bluez_ble_plugin() {
  // Set before the first throw, so the factory stays in place when this build fails.
  set_ble_central_factory(&central_when_usable);
  auto bus = shared_bus();
  if (!bus) throw std::runtime_error(bus.error().full_text());
  auto adapter = bt::bluez::usable_adapter(**bus);
  if (!adapter) throw std::runtime_error(adapter.error().full_text());
  TLOG_INFO(kTarget, "Bluetooth adapter {}", *adapter);
  auto central = bt::bluez::make_bluez_central(*bus);
  ShellPlugin plugin;
  plugin.name = "blec";
  plugin.install = [central](Shell&) -> Result<void> {
    install_ble_central(central);
    return ok();
  };
  return plugin;
}

Result<BtclassicSpp*> add_btclassic_spp_plugin(Shell&) {
  auto bus = shared_bus();
  if (!bus) return std::move(bus).error();
  auto spp = make_btclassic_spp(*bus);
  if (!spp) return std::move(spp).error();
  auto& c = cells();
  std::lock_guard lock(c.mutex);
  // The cell keeps the object behind the returned raw pointer alive; a second successful call
  // replaces it, and the earlier pointer must not be used after that.
  c.spp = *spp;
  return c.spp.get();
}

}  // namespace tarvelin
