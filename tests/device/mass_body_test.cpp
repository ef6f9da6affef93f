// The mass transfer's body and its parts: the wire form of MassInnerData, the CRC-32, the part plan and
// the MassFragment bytes, with the values worked out by hand.

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <span>
#include <string>

#include "crypto/md5.hpp"
#include "hex_util.hpp"
#include "miwear/device/mass/crc32.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/mass/mass_parts.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::hex;
using test_util::text_bytes;
using Bytes = std::vector<std::uint8_t>;

TEST(MassCrc32, StandardCheckValues) {
  EXPECT_EQ(crc32_ieee(text_bytes("123456789")), 0xCBF43926U);
  // With no input the register stays at all ones, and the final inversion turns that into 0.
  EXPECT_EQ(crc32_ieee({}), 0x00000000U);
  EXPECT_EQ(crc32_ieee(text_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339U);
}

// The bitwise definition, kept apart from the table-driven implementation.
std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes) {
  // Unlike the CRC-16, this one starts from all ones and inverts the register at the end.
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::uint8_t b : bytes) {
    c ^= b;
    // 0U - (c & 1U) is 0 for a low bit of 0 and 0xFFFFFFFF for 1, so the mask applies the
    // polynomial only when a 1 is shifted out, without a branch.
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
  }
  return ~c;
}

TEST(MassCrc32, MatchesTheBitwiseDefinitionOnRandomInput) {
  // Lengths on both sides of the eight-byte steps, from every starting register a chained update sees.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    Bytes data(rng() % 100);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(crc32_ieee(data), crc32_bitwise(data)) << data.size();
    // The test for empty data avoids a remainder by zero. Otherwise the cut is below the size, so
    // the second piece holds at least one byte.
    const std::size_t cut = data.empty() ? 0 : rng() % data.size();
    // crc32_update works on the raw register: the caller passes the all-ones start value and
    // applies the final XOR itself. That is what lets the register from the first piece be fed
    // straight into the second.
    const std::uint32_t head = crc32_update(0xFFFFFFFFU, std::span(data).first(cut));
    ASSERT_EQ(crc32_update(head, std::span(data).subspan(cut)) ^ 0xFFFFFFFFU, crc32_bitwise(data)) << cut;
  }
}

TEST(MassCrc32, RegistersChainAndShiftOverZeros) {
  const Bytes text = text_bytes("The quick brown fox jumps over the lazy dog");
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, text.size()}) {
    const auto head = std::span(text).first(cut);
    const auto tail = std::span(text).subspan(cut);
    const std::uint32_t head_reg = crc32_update(0xFFFFFFFFU, head);
    EXPECT_EQ(crc32_update(head_reg, tail) ^ 0xFFFFFFFFU, crc32_ieee(text)) << cut;
    // A CRC register is linear over XOR. Moving the head's register over as many zeros as the tail
    // has bytes, then XORing in the tail's register started from 0, gives the same value as
    // reading the tail after the head. This allows pieces to be computed apart and joined.
    EXPECT_EQ(crc32_shift(head_reg, tail.size()) ^ crc32_update(0, tail), crc32_update(head_reg, tail))
        << cut;
  }
  const Bytes zeros(100000, 0);
  // Shifting must equal really feeding in the zeros, here 100000 of them from an arbitrary
  // register.
  EXPECT_EQ(crc32_shift(0x12345678U, zeros.size()), crc32_update(0x12345678U, zeros));
}

TEST(MassBodyStream, ReadsTheSameBytesAsTheEncodedForm) {
  // Sizes around the digest pass's 1 MiB pieces, read back in pieces that cross every boundary.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20, (std::size_t{1} << 20) + 7}) {
    Bytes payload(n);
    // i * 131 alone repeats every 256 bytes. Adding i >> 11 changes the pattern every 2048 bytes,
    // so a read from the wrong offset is more likely to show.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    const BytesSource source(payload);
    auto body = MassBody::digest(source, mass_type::kFirmware);
    ASSERT_TRUE(body.ok()) << n;
    const Bytes encoded = MassInnerData::create(payload, mass_type::kFirmware)->encode();
    ASSERT_EQ(body->size(), encoded.size()) << n;
    EXPECT_EQ(body->md5(), *crypto::md5_digest(payload)) << n;
    // A slice of 4093 leaves 4087 body bytes per part, which does not divide 1 MiB, so some part
    // straddles the piece boundary. The largest body, 1048609 bytes, takes 257 parts.
    auto plan = plan_mass_parts(encoded.size(), 4093);
    ASSERT_TRUE(plan.ok());
    for (std::uint16_t p = 1; p <= plan->total_parts; ++p) {
      auto part = mass_fragment(*body, *plan, p);
      ASSERT_TRUE(part.ok()) << n << "/" << p;
      ASSERT_EQ(*part, mass_fragment(encoded, *plan, p)) << n << "/" << p;
    }
    // Asking for even one byte at the end of the body must fail and not come back short.
    Bytes past(1);
    EXPECT_FALSE(body->read(body->size(), past).ok()) << n;
  }
}

TEST(MassInnerDataForm, AbcAsAWatchFace) {
  const Bytes payload = text_bytes("abc");
  auto inner = MassInnerData::create(payload, mass_type::kWatchFace);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->length, 3u);
  // The form is a zero byte, the type, the 16-byte MD5 of the payload, its length as four
  // little-endian bytes, the payload, and a little-endian CRC-32.
  EXPECT_EQ(inner->encode(), hex("00 10 90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72 03 00 00 00 61 62 63 "
                                 "F7 31 AA 45"));
}

TEST(MassInnerDataForm, LayoutForEachDataType) {
  const Bytes payload(300, 0x5A);
  for (std::uint8_t type : {mass_type::kWatchFace, mass_type::kFirmware, mass_type::kQuickApp}) {
    auto inner = MassInnerData::create(payload, type);
    ASSERT_TRUE(inner.ok());
    const Bytes body = inner->encode();
    // The 26 extra bytes are 1 + 1 + 16 + 4 in front of the payload and 4 of CRC behind it.
    ASSERT_EQ(body.size(), payload.size() + 26);
    EXPECT_EQ(body[0], 0x00);
    EXPECT_EQ(body[1], type);
    EXPECT_EQ(Bytes(body.begin() + 2, body.begin() + 18), Bytes(inner->md5.begin(), inner->md5.end()));
    // 300 is 0x12C, stored low byte first.
    EXPECT_EQ(Bytes(body.begin() + 18, body.begin() + 22), hex("2C 01 00 00"));
    // The CRC covers everything before itself, header included, and not just the payload.
    const std::uint32_t crc = crc32_ieee(std::span(body).first(body.size() - 4));
    EXPECT_EQ(Bytes(body.end() - 4, body.end()),
              (Bytes{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                     static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)}));
  }
}

TEST(MassPartPlanning, LimitsAndCounts) {
  struct Case {
    std::size_t body_len;
    std::uint32_t slice_len;
    std::size_t max_len;
    std::uint16_t total;
    const char* error;
  };
  // Six bytes of each slice are not available for the body, so 250 leaves 244; a limit of 6 or
  // less leaves 0 and is refused. Counts round up: 976 bytes fill four parts exactly and 977 need
  // a fifth. 655350 bytes in tens reach the largest 16-bit count, and one byte more is refused.
  const Case cases[] = {
      {1000, 0, 0, 0, "Device reported expected_slice_length of 0, cannot proceed."},
      {1000, 6, 0, 0, "Calculated mass_fragment_max_len is 0. Device limit (6) is too small."},
      {1000, 3, 0, 0, "Calculated mass_fragment_max_len is 0. Device limit (3) is too small."},
      {1000, 7, 1, 1000, nullptr},
      {1000, 250, 244, 5, nullptr},
      {976, 250, 244, 4, nullptr},
      {977, 250, 244, 5, nullptr},
      {26, 4096, 4090, 1, nullptr},
      {655350, 16, 10, 65535, nullptr},
      {655351, 16, 0, 0, "File needs 65536 parts of 10 bytes; a mass transfer carries at most 65535 parts."},
  };
  for (const auto& c : cases) {
    auto plan = plan_mass_parts(c.body_len, c.slice_len);
    const std::string row = std::to_string(c.body_len) + "/" + std::to_string(c.slice_len);
    if (c.error) {
      ASSERT_FALSE(plan.ok()) << row;
      EXPECT_EQ(plan.error().full_text(), c.error) << row;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << row;
    EXPECT_EQ(plan->max_len, c.max_len) << row;
    EXPECT_EQ(plan->total_parts, c.total) << row;
  }
}

TEST(MassFragments, HeaderSliceAndReassembly) {
  Bytes body(1000);
  // The uint8_t counter wraps after 255, so the body repeats 0 to 255.
  std::iota(body.begin(), body.end(), std::uint8_t{0});
  auto plan = plan_mass_parts(body.size(), 250);
  ASSERT_TRUE(plan.ok());
  // Each full part is 4 header bytes plus 244 of body; the last carries the remaining 1000 - 976 =
  // 24, making 28.
  const std::size_t sizes[] = {248, 248, 248, 248, 28};
  Bytes joined;
  for (std::uint16_t p = 1; p <= plan->total_parts; ++p) {
    const Bytes f = mass_fragment(body, *plan, p);
    ASSERT_EQ(f.size(), sizes[p - 1]) << p;
    // The header holds the total and then the part number, both 16-bit little-endian. Part numbers
    // start at 1.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{5, 0, static_cast<std::uint8_t>(p), 0})) << p;
    joined.insert(joined.end(), f.begin() + 4, f.end());
  }
  EXPECT_EQ(joined, body);
}

TEST(MassFragments, ThousandsOfPartsKeepTheLastBytes) {
  Bytes body(70001);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto plan = plan_mass_parts(body.size(), 13);  // 7 bytes per part
  ASSERT_TRUE(plan.ok());
  // 10000 parts of 7 bytes hold 70000, so the last byte needs one more part. A total this large
  // also uses both bytes of the header field.
  ASSERT_EQ(plan->total_parts, 10001);
  Bytes joined;
  for (std::uint16_t p = 1; p <= plan->total_parts; ++p) {
    const Bytes f = mass_fragment(body, *plan, p);
    EXPECT_EQ(f[0] | f[1] << 8, 10001);
    EXPECT_EQ(f[2] | f[3] << 8, p);
    joined.insert(joined.end(), f.begin() + 4, f.end());
  }
  EXPECT_EQ(joined, body);
  EXPECT_EQ(mass_fragment(body, *plan, 10001).size(), 4u + 1u);
}

}  // namespace
}  // namespace tarvelin::miwear

namespace tarvelin::miwear {
namespace {

TEST(MassInnerDataForm, LengthMustFitTheU32Field) {
  EXPECT_TRUE(check_mass_payload_size(0).ok());
  // The whole body, payload plus 26 bytes, must fit in 32 bits. The largest payload is therefore
  // 4294967269 bytes, and the next size up is refused. Only the number is passed, so no huge
  // buffer is needed.
  EXPECT_TRUE(check_mass_payload_size(0xFFFFFFFFULL - 26).ok());
  EXPECT_EQ(check_mass_payload_size(0xFFFFFFFFULL - 25).error().full_text(),
            "File too large for a mass transfer: 4294967270 bytes");
}

}  // namespace
}  // namespace tarvelin::miwear
