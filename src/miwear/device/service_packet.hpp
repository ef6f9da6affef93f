#pragma once
// Building a WatchPacket for one service: the (type, id) every packet carries and, when the request has
// one, the member of the service message it sends. Each service's own packets file names its numbers.

#include <cstdint>
#include <span>
#include <utility>

#include "pb/watch.hpp"

namespace tarvelin::miwear {

// A packet with no payload, e.g. the status request (2, 1).
inline pb::WatchPacket make_packet(std::int32_t type, std::uint32_t id) {
  pb::WatchPacket p;
  p.type = type;
  p.id = id;
  return p;
}

// A packet whose service at payload tag S holds member M built from args.
template <std::uint32_t S, std::uint32_t M, class... Args>
pb::WatchPacket make_service_packet(std::int32_t type, std::uint32_t id, Args&&... args) {
  pb::WatchPacket p = make_packet(type, id);
  pb::emplace<M>(pb::emplace<S>(p.payload).packet, std::forward<Args>(args)...);
  return p;
}

inline pb::Bytes to_bytes(std::span<const std::uint8_t> s) { return pb::Bytes(s.begin(), s.end()); }

}  // namespace tarvelin::miwear
