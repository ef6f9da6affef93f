/*
 * Builds the two requests of the handshake and reads the watch's answer to the first. It only
 * moves bytes between spans and message fields; lengths and proofs are checked by the caller.
 */
#include "miwear/device/auth/auth_packets.hpp"

#include <utility>

#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear::auth {

pb::WatchPacket make_start_request(std::span<const std::uint8_t> app_nonce) {
  pb::AuthStartRequest req;
  req.f1 = to_bytes(app_nonce);
  return make_service_packet<pb::WatchPacket::kAuthService, pb::AuthService::kAuthStartRequest>(
      kType, kStartId, std::move(req));
}

// The returned view points into r, so r must outlive it. Its length is whatever the watch sent.
std::span<const std::uint8_t> watch_nonce(const pb::AuthStartResponse& r) { return r.f1; }
std::span<const std::uint8_t> watch_hmac(const pb::AuthStartResponse& r) { return r.f2; }

pb::AuthAppInfo make_app_info() {
  pb::AuthAppInfo info;
  // These values are encoded and sealed by seal_auth_app_info, and the resulting bytes become f2
  // of the finish request.
  info.f1 = 0;
  info.f3 = "Tarvelin";
  info.f4 = 0xFFFFFFFFU;
  return info;
}

pb::WatchPacket make_finish_request(std::span<const std::uint8_t> app_hmac,
                                    std::span<const std::uint8_t> encrypted_app_info) {
  pb::AuthFinishRequest req;
  req.f1 = to_bytes(app_hmac);
  req.f2 = to_bytes(encrypted_app_info);
  return make_service_packet<pb::WatchPacket::kAuthService, pb::AuthService::kAuthFinishRequest>(
      kType, kFinishId, std::move(req));
}

}  // namespace tarvelin::miwear::auth
