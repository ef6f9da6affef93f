/*
 * Fills the firmware prepare packet with fixed values plus the caller's digest text, and reads the
 * status out of the reply; neither function validates its input.
 */
#include "miwear/device/firmware/firmware_packets.hpp"

#include <utility>

#include "miwear/device/service_packet.hpp"
#include "miwear/device/system/system_packets.hpp"

namespace tarvelin::miwear::firmware {

pb::WatchPacket make_prepare_request(std::string md5_hex) {
  pb::FirmwarePrepareRequest req;
  req.f1 = true;
  req.f2 = 0;
  req.f3 = "9.9.9";
  // The one field that differs between calls.
  req.f4 = std::move(md5_hex);
  req.f5 = "Tarvelin Update";
  return make_service_packet<pb::WatchPacket::kSystemService, pb::SystemService::kFirmwarePrepareRequest>(
      system::kType, system::kFirmwarePrepareId, std::move(req));
}

std::int32_t prepare_status(const pb::FirmwarePrepareResponse& r) { return r.f1; }

}  // namespace tarvelin::miwear::firmware
