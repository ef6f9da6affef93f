#include "bt/device/ble_central.hpp"

#include <mutex>
#include <utility>

namespace tarvelin {
namespace {

struct InstalledCentral {
  std::mutex mutex;
  std::shared_ptr<BleCentral> central;
};

InstalledCentral& installed() {
  static InstalledCentral slot;
  return slot;
}

}  // namespace

void install_ble_central(std::shared_ptr<BleCentral> central) {
  auto& slot = installed();
  std::shared_ptr<BleCentral> replaced;
  std::lock_guard lock(slot.mutex);
  replaced = std::exchange(slot.central, std::move(central));
}

Result<std::shared_ptr<BleCentral>> ble_handler() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.central) return CoreError::message("BLE plug-in is not set up");
  return slot.central;
}

}  // namespace tarvelin
