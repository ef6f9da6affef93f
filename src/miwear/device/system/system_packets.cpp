/*
 * Builds the system service's two requests, each from a type and an id with no payload argument.
 */
#include "miwear/device/system/system_packets.hpp"

#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear::system {

pb::WatchPacket make_status_request() { return make_packet(kType, kStatusId); }
pb::WatchPacket make_identity_request() { return make_packet(kType, kIdentityId); }

}  // namespace tarvelin::miwear::system
