#pragma once
// What a plain watch answers, ready to install on a SimWatch before start(): the hello reply, and the
// system service's status (2, 1) and identity (2, 2) requests. Replies are encrypted when the request
// came encrypted. Other handlers (authentication, mass transfer) are installed next to these.

#include <array>
#include <cstdint>
#include <string>

#include "pb/protocol/watch.pb.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {

// The watch's answer to the hello request: what the app looks for is its BA DC FE start.
inline constexpr std::array<std::uint8_t, 12> kSimHelloReply = {0xBA, 0xDC, 0xFE, 0x01, 0x00, 0xC0,
                                                                0x03, 0x00, 0x00, 0x01, 0x00, 0xEF};

struct SimDeviceProfile {
  std::uint32_t battery_capacity = 87;
  std::string serial_number = "SIM-0001";
  std::string firmware_version = "1.0.0";
  std::string imei = "000000000000000";
  std::string model = "simwatch";
};

pb::WatchPacket sim_status_reply(const SimDeviceProfile& profile);
pb::WatchPacket sim_identity_reply(const SimDeviceProfile& profile);

void serve_hello(SimWatch& watch);
void serve_system_info(SimWatch& watch, const SimDeviceProfile& profile);
// Both of the above.
void serve_standard_watch(SimWatch& watch, const SimDeviceProfile& profile = {});

}  // namespace tarvelin::simwatch
