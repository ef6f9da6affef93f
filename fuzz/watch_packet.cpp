// The protobuf decoder over WatchPacket, the message every Pb packet from the watch carries. A packet that
// decodes must encode again, and that encoding must decode to the same bytes once more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pb/watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packet = tarvelin::pb::decode<tarvelin::pb::WatchPacket>(std::span(data, size));
  if (!packet.ok()) return 0;
  const auto once = packet.value().encode_to_vec();
  auto again = tarvelin::pb::decode<tarvelin::pb::WatchPacket>(once);
  if (!again.ok() || again.value().encode_to_vec() != once) std::abort();
  return 0;
}
