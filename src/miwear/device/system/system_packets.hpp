#pragma once
// The system service's packets (WatchPacket.type 2): (2, 1) status, (2, 2) identity, (2, 5) firmware
// prepare (built by the firmware install).

#include <cstdint>
#include <string_view>

#include "pb/watch.hpp"

namespace tarvelin::miwear::system {

inline constexpr std::int32_t kType = 2;
inline constexpr std::uint32_t kStatusId = 1;
inline constexpr std::uint32_t kIdentityId = 2;
inline constexpr std::uint32_t kFirmwarePrepareId = 5;

// A reply of another service where the system service was asked for.
inline constexpr std::string_view kNoSystemText = "System doesn't exsist!";

pb::WatchPacket make_status_request();
pb::WatchPacket make_identity_request();

}  // namespace tarvelin::miwear::system
