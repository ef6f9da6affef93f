#pragma once
// Decoding and encoding again through the generator's type list, for tests that go over many types
// or name them as text.

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <utility>

#include "pb/codec.hpp"
#include "pb/protocol/watch_types.pb.hpp"

namespace tarvelin::pb::test {

// The listed type called name, or nullptr.
inline const types::MessageType* find_type(std::string_view name) {
  for (const types::MessageType& t : types::all_message_types()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Decodes input as t and encodes the value again, or returns the decode error. Fails the test
// unless the encoding keeps its size guarantees and decoding it again gives the same bytes.
inline DecodeResult<Bytes> reencode_checked(const types::MessageType& t,
                                            std::span<const std::uint8_t> input) {
  auto r = t.reencode(input);
  if (!r.ok()) return std::move(r).error();
  const auto& once = r.value();
  EXPECT_EQ(once.bytes.size(), once.encoded_len);
  EXPECT_EQ(once.bytes.capacity(), once.bytes.size());
  EXPECT_EQ(once.written, once.encoded_len);
  const auto again = t.reencode(once.bytes);
  EXPECT_TRUE(again.ok() && again.value().bytes == once.bytes);
  return once.bytes;
}

}  // namespace tarvelin::pb::test
