// Varint lengths, zigzag, and the value codecs that the current schema does not use yet.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "hex.hpp"
#include "pb/codec.hpp"

namespace tarvelin::pb {
namespace {

using test::from_hex;
using test::to_hex;

// Checks varint lengths, zigzag mapping and the value codecs against fixed numbers and bytes. The
// put_hex helper encodes a value and compares the bytes written with the length the codec
// announces; get decodes hex and requires the reader to stop exactly at the end of the input. The
// last test runs edge values through both, so a wrong sign, width or byte order shows up as a
// different hex string or number.
TEST(Varint, LengthMatchesTheNumberOfSevenBitGroups) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 1},           {127, 1},    {128, 2}, {16383, 2}, {16384, 3}, {1ULL << 35, 6}, {(1ULL << 63) - 1, 9},
      {1ULL << 63, 10}, {~0ULL, 10},
  };
  for (const auto& [value, len] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(varint_len(value), len);
    // Ten bytes are enough for 64 bits: nine groups of seven cover 63, and the top bit needs a
    // tenth.
    std::uint8_t buf[10];
    EXPECT_EQ(static_cast<std::size_t>(put_varint(buf, value) - buf), len);
  }
}

TEST(Varint, ZigzagMapsSmallMagnitudesToSmallNumbers) {
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0},
      {-1, 1},
      {1, 2},
      {-2, 3},
      {std::numeric_limits<std::int64_t>::max(), ~1ULL},
      {std::numeric_limits<std::int64_t>::min(), ~0ULL},
  };
  for (const auto& [n, z] : cases) {
    EXPECT_EQ(zigzag64(n), z);
    EXPECT_EQ(unzigzag64(z), n);
  }
  EXPECT_EQ(zigzag32(std::numeric_limits<std::int32_t>::min()), 0xFFFFFFFFU);
  // An even code halves to a non-negative number: 0xFFFFFFFE / 2 = 0x7FFFFFFF.
  EXPECT_EQ(unzigzag32(0xFFFFFFFEU), std::numeric_limits<std::int32_t>::max());
}

template <class C>
std::string put_hex(typename C::Value v) {
  // Larger than the ten-byte varint and the eight-byte fixed forms written here.
  std::uint8_t buf[16];
  const auto n = static_cast<std::size_t>(C::put(buf, v) - buf);
  EXPECT_EQ(n, C::len(v));
  return to_hex({buf, n});
}

template <class C>
typename C::Value get(std::string_view hex) {
  const auto bytes = from_hex(hex);
  Reader r(bytes.data(), bytes.data() + bytes.size());
  typename C::Value v{};
  EXPECT_TRUE(C::get(r, v, kRecursionBudget));
  EXPECT_EQ(r.pos(), r.end());
  return v;
}

TEST(Codecs, SignedAndFixedWidthForms) {
  EXPECT_EQ(put_hex<codec::SInt32>(-1), "01");
  EXPECT_EQ(get<codec::SInt32>("03"), -2);
  EXPECT_EQ(put_hex<codec::SInt64>(std::numeric_limits<std::int64_t>::min()),
            "FF FF FF FF FF FF FF FF FF 01");
  EXPECT_EQ(get<codec::SInt64>("FF FF FF FF FF FF FF FF FF 01"), std::numeric_limits<std::int64_t>::min());
  // Without zigzag, -1 has all 64 bits set and takes ten bytes, where SInt32 above needs one.
  EXPECT_EQ(put_hex<codec::Int64>(-1), "FF FF FF FF FF FF FF FF FF 01");
  EXPECT_EQ(put_hex<codec::Fixed32>(0x01020304U), "04 03 02 01");
  EXPECT_EQ(get<codec::SFixed32>("FE FF FF FF"), -2);
  EXPECT_EQ(put_hex<codec::Fixed64>(0x0102030405060708ULL), "08 07 06 05 04 03 02 01");
  EXPECT_EQ(get<codec::SFixed64>("FF FF FF FF FF FF FF FF"), -1);
  EXPECT_EQ(put_hex<codec::Double>(1.0), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(get<codec::Double>("00 00 00 00 00 00 F0 3F"), 1.0);
  EXPECT_EQ(get<codec::Float>("00 00 C0 3F"), 1.5F);
}

}  // namespace
}  // namespace tarvelin::pb
