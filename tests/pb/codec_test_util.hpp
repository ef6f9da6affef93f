#pragma once
// Encoding helpers that also check the size guarantees of every encode.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "hex.hpp"
#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::pb::test {

// The hex of m's encoding; fails the test unless encoded_len, the size and the capacity agree.
template <class M>
std::string encoded_hex(const M& m) {
  const auto bytes = encode_to_vec(m);
  EXPECT_EQ(bytes.size(), m.encoded_len());
  EXPECT_EQ(bytes.capacity(), bytes.size());
  return to_hex(bytes);
}

// Decodes hex as an M and encodes the result again; "decode failed: <text>" if it does not decode.
template <class M>
std::string reencoded_hex(std::string_view input_hex) {
  const auto input = from_hex(input_hex);
  auto decoded = decode<M>(input);
  if (!decoded.ok()) return "decode failed: " + decoded.error().display_text();
  return encoded_hex(decoded.value());
}

// The packet that hex decodes to; a test failure and a new packet if it does not decode.
inline WatchPacket decode_packet(std::string_view hex) {
  auto r = WatchPacket::decode(from_hex(hex));
  if (r.ok()) return std::move(r).value();
  ADD_FAILURE() << "decode of " << hex << " failed: " << r.error().display_text();
  return WatchPacket{};
}

}  // namespace tarvelin::pb::test
