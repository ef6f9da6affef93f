/*
 * Builds the mass prepare packet from values it takes unchecked, and reads the status of the
 * reply.
 */
#include "miwear/device/mass/mass_packets.hpp"

#include <utility>

#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear::mass {

pb::WatchPacket make_prepare_request(std::uint32_t data_type, std::span<const std::uint8_t> md5,
                                     std::uint32_t file_len) {
  pb::MassPrepareRequest req;
  req.f1 = data_type;
  req.f2 = to_bytes(md5);
  req.f3 = file_len;
  return make_service_packet<pb::WatchPacket::kMassService, pb::MassService::kMassPrepareRequest>(
      kType, kPrepareId, std::move(req));
}

// The status is the second field here, while the firmware prepare reply has it in f1.
std::int32_t prepare_status(const pb::MassPrepareResponse& r) { return r.f2; }

}  // namespace tarvelin::miwear::mass
