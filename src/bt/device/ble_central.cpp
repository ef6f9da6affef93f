/*
 * Keeps the process-wide BLE central in one slot behind a mutex, and builds it through the factory
 * when it is first asked for and missing.
 */
#include "bt/device/ble_central.hpp"

#include <mutex>
#include <utility>

namespace tarvelin {
namespace {

struct InstalledCentral {
  std::mutex mutex;
  std::shared_ptr<BleCentral> central;
  BleCentralFactory factory;
};

InstalledCentral& installed() {
  static InstalledCentral slot;
  return slot;
}

}  // namespace

void install_ble_central(std::shared_ptr<BleCentral> central) {
  auto& slot = installed();
  // Declared before the lock, so the old central's destructor runs after the mutex is released.
  std::shared_ptr<BleCentral> replaced;
  std::lock_guard lock(slot.mutex);
  replaced = std::exchange(slot.central, std::move(central));
}

Result<std::shared_ptr<BleCentral>> ble_handler() {
  auto& slot = installed();
  BleCentralFactory factory;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.central) return slot.central;
    factory = slot.factory;
  }
  if (!factory) return CoreError::message("BLE plug-in is not set up");
  auto built = factory();
  if (!built.ok()) return std::move(built).error();
  std::lock_guard lock(slot.mutex);
  // The factory ran unlocked, so another caller may have filled the slot meanwhile; the first one
  // stays.
  if (!slot.central) slot.central = std::move(*built);
  return slot.central;
}

void set_ble_central_factory(BleCentralFactory factory) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  slot.factory = std::move(factory);
}

}  // namespace tarvelin
