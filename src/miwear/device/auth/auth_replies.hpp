#pragma once
// The checks of the watch's two authentication replies.

#include "lib/error.hpp"
#include "miwear/device/service_device.hpp"

namespace tarvelin::miwear {

// The start response, or "Packet type error" (not a protobuf packet), "Auth reply has packet type N,
// expected 1", "Account field was not present in the received protobuf." (no authentication service)
// or "Auth device verify field was not present in the received protobuf." (another message).
Result<pb::AuthStartResponse> auth_start_reply(const ReceivedData& reply);

// The finish response, or the same first three texts, or "Auth finish response was not present in the
// received protobuf.". Nothing else counts as a finished authentication.
Result<pb::AuthFinishResponse> auth_finish_reply(const ReceivedData& reply);

}  // namespace tarvelin::miwear
