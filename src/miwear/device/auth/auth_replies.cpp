/*
 * Unwraps a received reply in steps, from protobuf packet to packet type to service to message,
 * and stops with an error at the first step that does not fit. Both public functions share this
 * path and differ only in the message they ask for and the text used when it is absent.
 */
#include "miwear/device/auth/auth_replies.hpp"

#include <string>

#include "miwear/device/auth/auth_packets.hpp"
#include "miwear/device/reply_member.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::string_view kNoService = "Account field was not present in the received protobuf.";

// The packet of an authentication reply: a protobuf packet of type 1.
Result<const pb::WatchPacket*> auth_packet(const ReceivedData& reply) {
  // get_if yields null when the variant holds another kind of data. The pointer returned below
  // refers into reply and is valid only as long as reply is.
  const auto* pb_reply = std::get_if<ReceivedPb>(&reply);
  if (pb_reply == nullptr) return CoreError::message("Packet type error");
  const pb::WatchPacket* packet = &pb_reply->packet;
  if (packet->type != auth::kType) {
    return CoreError::message("Auth reply has packet type " + std::to_string(packet->type) + ", expected 1");
  }
  return packet;
}

template <std::uint32_t M, class T>
Result<T> auth_member(const ReceivedData& reply, std::string_view no_member) {
  auto packet = auth_packet(reply);
  if (!packet) return std::move(packet).error();
  // M selects the message inside the service, and T must be that message's type. The first text
  // reports a missing service, the second a missing message.
  auto member = reply_member<pb::WatchPacket::kAuthService, M>(**packet, {kNoService, no_member});
  if (!member) return std::move(member).error();
  // Copies the message out, so the result does not depend on the lifetime of reply.
  return **member;
}

}  // namespace

Result<pb::AuthStartResponse> auth_start_reply(const ReceivedData& reply) {
  return auth_member<pb::AuthService::kAuthStartResponse, pb::AuthStartResponse>(
      reply, "Auth device verify field was not present in the received protobuf.");
}

Result<pb::AuthFinishResponse> auth_finish_reply(const ReceivedData& reply) {
  return auth_member<pb::AuthService::kAuthFinishResponse, pb::AuthFinishResponse>(
      reply, "Auth finish response was not present in the received protobuf.");
}

}  // namespace tarvelin::miwear
