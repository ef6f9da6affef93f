/*
 * Asks the watch for its battery status or its identity in one round trip: build the request,
 * await the reply, then pick the expected member out of it. Nothing is kept between calls, and the
 * first step that fails ends the coroutine with its error.
 */
#include "miwear/device/system/system_service.hpp"

#include "miwear/device/reply_member.hpp"
#include "miwear/device/system/system_packets.hpp"

namespace tarvelin::miwear {

asio::awaitable<Result<pb::BatteryStatus>> request_system_status(MiWearDevice& device) {
  const pb::WatchPacket request = system::make_status_request();
  auto reply = co_await device.request_proto(request);
  if (!reply.ok()) co_return std::move(reply).error();
  auto status = reply_member<pb::WatchPacket::kSystemService, pb::SystemService::kDeviceStatus>(
      *reply, {system::kNoSystemText, "Status doesn't exsist!", kNoPacketText});
  if (!status.ok()) co_return std::move(status).error();
  // Just the battery part of the status is handed on; the rest of the message is dropped with the
  // reply.
  co_return (*status)->battery;
}

asio::awaitable<Result<pb::DeviceIdentity>> request_system_identity(MiWearDevice& device) {
  const pb::WatchPacket request = system::make_identity_request();
  auto reply = co_await device.request_proto(request);
  if (!reply.ok()) co_return std::move(reply).error();
  auto identity = reply_member<pb::WatchPacket::kSystemService, pb::SystemService::kDeviceIdentity>(
      *reply, {system::kNoSystemText, "Info doesn't exsist!", kNoPacketText});
  if (!identity.ok()) co_return std::move(identity).error();
  // The first star opens the Result and the second follows the member it refers to. The identity
  // is returned by value, so it does not depend on the local reply.
  co_return **identity;
}

}  // namespace tarvelin::miwear
