#pragma once
// The one way to read a reply from the watch: the service message in the packet's payload and the member
// inside it. Each reply names its own texts for another service and another member; `empty`, when the
// reply has one, is the text for a packet with no payload or a service with no member (otherwise those
// count as another service and another member).

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/error.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

struct ReplyTexts {
  std::string_view no_service;
  std::string_view no_member;
  std::string_view empty = {};
};

// The list and status replies' text for a packet or service that carries nothing.
inline constexpr std::string_view kNoPacketText = "Packet doesn't exsist!";

// Member M of service S in the packet, or the matching text as a message error.
template <std::uint32_t S, std::uint32_t M>
auto reply_member(const pb::WatchPacket& packet, const ReplyTexts& texts) -> Result<
    std::remove_reference_t<decltype(*pb::get_if<M>(pb::get_if<S>(packet.payload)->packet))> const*> {
  if (!texts.empty.empty() && pb::member_field(packet.payload) == 0) {
    return CoreError::message(std::string(texts.empty));
  }
  const auto* service = pb::get_if<S>(packet.payload);
  if (service == nullptr) return CoreError::message(std::string(texts.no_service));
  if (!texts.empty.empty() && pb::member_field(service->packet) == 0) {
    return CoreError::message(std::string(texts.empty));
  }
  const auto* member = pb::get_if<M>(service->packet);
  if (member == nullptr) return CoreError::message(std::string(texts.no_member));
  return member;
}

}  // namespace tarvelin::miwear
