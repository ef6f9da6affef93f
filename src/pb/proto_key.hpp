#pragma once
// The key by which a reply finds its request: the packet's (type, id) pair.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::pb {

struct ProtoKey {
  std::uint32_t type = 0;
  std::uint32_t id = 0;

  // Both halves taken as 32-bit values; a negative type keeps its bit pattern.
  static ProtoKey of(const WatchPacket& p) noexcept { return {static_cast<std::uint32_t>(p.type), p.id}; }

  auto operator<=>(const ProtoKey&) const = default;
};

}  // namespace tarvelin::pb

template <>
struct std::hash<tarvelin::pb::ProtoKey> {
  std::size_t operator()(const tarvelin::pb::ProtoKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(k.type) << 32) | k.id);
  }
};
