#pragma once
// The status or identity a system reply carries, read as the device layer reads replies; null when the
// reply carries something else.

#include "miwear/device/reply_member.hpp"
#include "pb/watch.hpp"

namespace tarvelin::test_util {

inline const pb::DeviceStatus* status_in(const pb::WatchPacket& reply) {
  auto status = miwear::reply_member<pb::WatchPacket::kSystemService, pb::SystemService::kDeviceStatus>(
      reply, {"no system", "no status"});
  return status.ok() ? *status : nullptr;
}

inline const pb::DeviceIdentity* identity_in(const pb::WatchPacket& reply) {
  auto identity = miwear::reply_member<pb::WatchPacket::kSystemService, pb::SystemService::kDeviceIdentity>(
      reply, {"no system", "no identity"});
  return identity.ok() ? *identity : nullptr;
}

}  // namespace tarvelin::test_util
