/*
 * Builds the fixed answers of an ordinary watch and registers them as handlers. Each packet reply
 * is encoded as a ready-made message when it is installed, and the handler only sends it back. The
 * hello is answered outside the framing, with raw bytes.
 */
#include "simwatch/sim_services.hpp"

namespace tarvelin::simwatch {

namespace {

constexpr std::int32_t kSystemType = 2;
constexpr std::uint32_t kStatusId = 1;
constexpr std::uint32_t kIdentityId = 2;
constexpr std::uint32_t kSystemTag = 4;
constexpr std::uint32_t kStatusMember = 2;
constexpr std::uint32_t kIdentityMember = 3;

pb::WatchPacket system_packet(std::uint32_t id) {
  pb::WatchPacket packet;
  packet.type = kSystemType;
  packet.id = id;
  return packet;
}

// Answers in kind: encrypted when the request was.
SimWatch::PacketHandler reply_with(pb::WatchPacket reply) {
  // The handler owns its copy of the reply, so changing the profile after installation does not
  // alter the answers. A value of 2 marks an encrypted request.
  return [reply = std::move(reply)](SimSession& session, const pb::WatchPacket&, const DataFrameView& frame) {
    session.send_packet(reply, frame.encryption == 2);
  };
}

}  // namespace

pb::WatchPacket sim_status_reply(const SimDeviceProfile& profile) {
  pb::WatchPacket packet = system_packet(kStatusId);
  // The first emplace selects the system service, the second its status member; the returned
  // reference points into the packet being built.
  auto& status = pb::emplace<kStatusMember>(pb::emplace<kSystemTag>(packet.payload).packet);
  status.battery.capacity = profile.battery_capacity;
  return packet;
}

pb::WatchPacket sim_identity_reply(const SimDeviceProfile& profile) {
  pb::WatchPacket packet = system_packet(kIdentityId);
  auto& identity = pb::emplace<kIdentityMember>(pb::emplace<kSystemTag>(packet.payload).packet);
  identity.serial_number = profile.serial_number;
  identity.firmware_version = profile.firmware_version;
  identity.imei = profile.imei;
  identity.model = profile.model;
  return packet;
}

void serve_hello(SimWatch& watch) {
  // Sent raw because the hello exchange comes before the framed traffic, so there is no sequence
  // number or acknowledgement.
  watch.on_hello(
      [](SimSession& session, std::span<const std::uint8_t>) { session.send_raw(kSimHelloReply); });
}

void serve_system_info(SimWatch& watch, const SimDeviceProfile& profile) {
  watch.on_packet(kSystemType, kStatusId, reply_with(sim_status_reply(profile)));
  watch.on_packet(kSystemType, kIdentityId, reply_with(sim_identity_reply(profile)));
}

void serve_standard_watch(SimWatch& watch, const SimDeviceProfile& profile) {
  serve_hello(watch);
  serve_system_info(watch, profile);
}

}  // namespace tarvelin::simwatch
