#pragma once
// Checking what a reply from the watch carries: the service message in the packet's payload and the
// member inside it. Each service gives its own texts for a missing service and a missing member; a packet
// with no payload counts as another service, a service with no member as another member.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

// Payload tags of WatchPacket and member numbers of the service messages that the device services read.
namespace reply_tag {
inline constexpr std::uint32_t kAuthService = 3;
inline constexpr std::uint32_t kSystemService = 4;
inline constexpr std::uint32_t kWatchFaceService = 6;
inline constexpr std::uint32_t kAppService = 22;
inline constexpr std::uint32_t kMassService = 24;

inline constexpr std::uint32_t kAuthStartResponse = 31;
inline constexpr std::uint32_t kAuthFinishResponse = 33;
inline constexpr std::uint32_t kFirmwarePrepareResponse = 17;
inline constexpr std::uint32_t kWatchFacePrepareStatus = 5;
inline constexpr std::uint32_t kAppPrepareResponse = 3;
inline constexpr std::uint32_t kMassPrepareResponse = 2;
}  // namespace reply_tag

// Member M of service S in the packet, or the matching text as a message error.
template <std::uint32_t S, std::uint32_t M>
auto reply_member(const pb::WatchPacket& packet, std::string_view no_service, std::string_view no_member)
    -> Result<
        std::remove_reference_t<decltype(*pb::get_if<M>(pb::get_if<S>(packet.payload)->packet))> const*> {
  const auto* service = pb::get_if<S>(packet.payload);
  if (service == nullptr) return CoreError::message(std::string(no_service));
  const auto* member = pb::get_if<M>(service->packet);
  if (member == nullptr) return CoreError::message(std::string(no_member));
  return member;
}

}  // namespace tarvelin::miwear
