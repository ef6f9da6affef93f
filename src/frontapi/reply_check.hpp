#pragma once
// Checks of a watch's reply to a list or status request: member M of service S, with the service's own
// texts for another service and another member. A reply without payload, or a service without member,
// is "Packet doesn't exsist!".

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "lib/error.hpp"
#include "pb/watch.hpp"

namespace tarvelin::frontapi {

inline constexpr std::string_view kNoPacketText = "Packet doesn't exsist!";

template <std::uint32_t S, std::uint32_t M>
auto checked_reply(const pb::WatchPacket& packet, std::string_view other_service,
                   std::string_view other_member)
    -> Result<
        std::remove_reference_t<decltype(*pb::get_if<M>(pb::get_if<S>(packet.payload)->packet))> const*> {
  if (pb::member_field(packet.payload) == 0) {
    return CoreError::message(std::string(kNoPacketText));
  }
  const auto* service = pb::get_if<S>(packet.payload);
  if (service == nullptr) return CoreError::message(std::string(other_service));
  if (pb::member_field(service->packet) == 0) {
    return CoreError::message(std::string(kNoPacketText));
  }
  const auto* member = pb::get_if<M>(service->packet);
  if (member == nullptr) return CoreError::message(std::string(other_member));
  return member;
}

}  // namespace tarvelin::frontapi
