#pragma once
// A SimWatch answering hello, session configuration and the system service, listening on a Unix socket
// in a fresh folder, and the program's own connect to it. The destructor disconnects whatever is still
// connected and waits until the connection's tasks have ended.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bt/link_opener.hpp"
#include "device_rig.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connected_device.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::test_util {

inline miwear::ConnectOptions fast_connect_options() {
  miwear::ConnectOptions options;
  options.open_link = bt::connect_link;
  options.device = fast_device_options();
  options.switch_pause = std::chrono::milliseconds(20);
  return options;
}

class SimDeviceRig {
 public:
  explicit SimDeviceRig(simwatch::SocketKind kind, const std::function<void(simwatch::SimWatch&)>& extra = {},
                        simwatch::FaultScript script = {})
      : dir_(make_temp_dir()), watch_(dir_ + "/watch.sock", kind, std::move(script)) {
    simwatch::serve_standard_watch(watch_);
    if (extra) extra(watch_);
    if (!watch_.start()) throw std::runtime_error("simwatch did not start");
  }
  ~SimDeviceRig() {
    if (auto device = async::block_on(miwear::CONNECTED_DEVICE().get()))
      (void)async::block_on(device->disconnect());
    eventually([] { return miwear::live_connection_tasks() == 0; });
    watch_.stop();
    std::filesystem::remove_all(dir_);
  }
  SimDeviceRig(const SimDeviceRig&) = delete;
  SimDeviceRig& operator=(const SimDeviceRig&) = delete;

  Result<void> connect(miwear::ConnectOptions options = fast_connect_options()) {
    return async::block_on(miwear::connect_device(watch_.address(), "SimWatch", std::move(options)));
  }
  std::shared_ptr<miwear::MiWearDevice> device() { return async::block_on(miwear::CONNECTED_DEVICE().get()); }
  simwatch::SimWatch& watch() { return watch_; }
  std::string address() const { return watch_.address(); }

 private:
  std::string dir_;
  simwatch::SimWatch watch_;
};

}  // namespace tarvelin::test_util
