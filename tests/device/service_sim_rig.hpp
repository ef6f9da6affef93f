#pragma once
// A SimWatch that also authenticates and receives installs, connected through the program's own connect,
// with the device services on top of the connected device.

#include <memory>
#include <string>

#include "hex_util.hpp"
#include "miwear/device/auth/start_auth.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "sim_device_rig.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_mass.hpp"

namespace tarvelin::test_util {

inline constexpr const char* kSimAuthKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class ServiceSimRig {
 public:
  explicit ServiceSimRig(simwatch::SocketKind kind, simwatch::SimAuthOptions auth_options = {},
                         simwatch::FaultScript script = {}, std::string watch_key = kSimAuthKey)
      : auth_(hex(watch_key), auth_options),
        rig_(
            kind,
            [this](simwatch::SimWatch& w) {
              auth_.install(w);
              mass_.install(w);
            },
            std::move(script)) {}

  // Connects; the services' device is ready afterwards.
  Result<void> connect() {
    auto connected = rig_.connect();
    if (connected) service_ = std::make_unique<miwear::MiWearServiceDevice>(rig_.device());
    return connected;
  }
  Result<void> authenticate(std::string key = kSimAuthKey, miwear::AuthOptions options = {}) {
    return async::block_on(miwear::start_auth(*service_, std::move(key), options));
  }

  miwear::ServiceDevice& service() { return *service_; }
  SimDeviceRig& link() { return rig_; }
  simwatch::SimAuth& auth() { return auth_; }
  simwatch::SimMass& mass() { return mass_; }

 private:
  // The watch's handlers outlive the watch, which the link rig stops first.
  simwatch::SimAuth auth_;
  simwatch::SimMass mass_;
  SimDeviceRig rig_;
  std::unique_ptr<miwear::MiWearServiceDevice> service_;
};

}  // namespace tarvelin::test_util
