// Decode failures: the exact texts, the context frames each level adds, and no partial packet.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hex.hpp"
#include "pb/protocol/watch.pb.hpp"
#include "pb/utf8.hpp"

namespace tarvelin::pb {
namespace {

using test::from_hex;
using test::repeat_hex;

// Feeds malformed bytes to the decoder and compares the complete error text, which is this prefix,
// then one ".: " for each context frame, then the description. A table drives the packet cases,
// and two further tests read the description and the frames directly to show how the count grows
// with nesting. The last table checks is_valid_utf8 on its own, since string fields depend on it.
const std::string kPrefix = "failed to decode Protobuf message: ";

struct ErrorCase {
  const char* name;
  // Hex text, turned into bytes by from_hex just before decoding.
  std::string input;
  std::string expected;  // display text after the common prefix
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A bad key or a failure in a skipped field adds no frame, while a failure in a declared field
// adds one per level. For example 1A 05 22 03 0A 01 FF enters field 3, then field 4, then string
// field 1, so three frames precede the text. "Delimited length exceeded" differs from "buffer
// underflow": in 1A 02 12 03 61 62 63 the input does hold the three string bytes, but they lie
// beyond the two-byte body. The 101 groups are one more than the depth that still decodes.
const ErrorCase kErrorCases[] = {
    {"field number 0", "00", "invalid tag value: 0"},
    {"wire type 6", "0E", "invalid wire type value: 6"},
    {"wire type 7", "0F", "invalid wire type value: 7"},
    {"key above 2^32 - 1", "80 80 80 80 10", "invalid key value: 4294967296"},
    {"declared field with the wrong wire type", "0A 00",
     ".: invalid wire type: LengthDelimited (expected Varint)"},
    {"declared field sent as a group", "0B 0C", ".: invalid wire type: StartGroup (expected Varint)"},
    {"service member sent as a varint", "1A 03 F8 01 00",
     ".: .: invalid wire type: Varint (expected LengthDelimited)"},
    {"float sent as a varint", "B2 01 04 A2 01 02 10 00",
     ".: .: .: invalid wire type: Varint (expected ThirtyTwoBit)"},
    {"lone end-group key", "2C", "unexpected end group tag"},
    {"group closed with another field number", "2B 34", "unexpected end group tag"},
    {"service length beyond the input", "1A 05 00", ".: buffer underflow"},
    {"skipped length beyond the input", "D2 01 05 00", "buffer underflow"},
    {"skipped fixed64 beyond the input", "41 00 00", "buffer underflow"},
    {"skipped fixed32 beyond the input", "9D 06 00", "buffer underflow"},
    {"float beyond the input", "B2 01 06 A2 01 03 15 00 00", ".: .: .: buffer underflow"},
    {"ten-byte key whose last byte is 2", repeat_hex("FF", 9) + " 02", "invalid varint"},
    {"ten-byte value whose last byte is 2", "10 " + repeat_hex("FF", 9) + " 02", ".: invalid varint"},
    {"eleven-byte varint", "10 " + repeat_hex("FF", 10) + " 01", ".: invalid varint"},
    {"input ends inside a key", "80", "invalid varint"},
    {"input ends inside a value", "08 80", ".: invalid varint"},
    {"group runs to the end of the input", "2B 08 01", "invalid varint"},
    {"string that is not UTF-8, three levels down", "1A 05 22 03 0A 01 FF",
     ".: .: .: invalid string value: data is not UTF-8 encoded"},
    {"scalar string member that is not UTF-8", "32 04 12 02 C3 28",
     ".: .: invalid string value: data is not UTF-8 encoded"},
    {"field running past its nested body", "1A 02 12 03 61 62 63", ".: delimited length exceeded"},
    {"packed value running past its run", "32 07 5A 05 0A 02 01 81 01", ".: .: .: delimited length exceeded"},
    {"a hundred and one nested groups", repeat_hex("2B", 101) + " " + repeat_hex("2C", 101),
     "recursion limit reached"},
};

class DecodeErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeErrorTable, FailsWithTheExactText) {
  const ErrorCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const auto r = WatchPacket::decode(from_hex(c.input));
  // Fatal, because the next line reads the error, which a successful result does not have.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display_text(), kPrefix + c.expected);
}

// Rows are numbered by position in the test names, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(WatchPacket, DecodeErrorTable, ::testing::ValuesIn(kErrorCases));

// The description leaves out both the prefix and the frames, so code can compare it without
// knowing how deep the error was.
TEST(DecodeError, CarriesDescriptionAndEmptyFrames) {
  const auto r = WatchPacket::decode(from_hex("1A 05 22 03 0A 01 FF"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().description(), "invalid string value: data is not UTF-8 encoded");
  ASSERT_EQ(r.error().frames().size(), 3u);
  // A default frame is what prints as a bare ".: " in the table above.
  for (const auto& frame : r.error().frames()) EXPECT_EQ(frame, ContextFrame{});
}

TEST(DecodeError, ErrorsInsideNestedBodiesKeepTheirFrames) {
  // The same bad field gives one frame more for every level around it.
  EXPECT_EQ(decode<AuthServiceMsg4>(from_hex("0A 01 FF")).error().frames().size(), 1u);
  // Wrapping the same three bytes in 22 03 raises the count from 1 to 2; the packet in the
  // previous test wraps them once more and gets 3.
  EXPECT_EQ(decode<AuthService>(from_hex("22 03 0A 01 FF")).error().frames().size(), 2u);
}

struct Utf8Case {
  const char* name;
  std::string hex;
  bool valid;
};

// Overlong rows spell a character in more bytes than it needs, such as C0 80 for U+0000. F4 8F BF
// BF is U+10FFFF, the last valid code point, and F4 90 80 80 is the one after it. Rows starting
// with eight ASCII bytes place the deciding byte behind them, so a check that takes a word at a
// time must still examine the tail.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii longer than a word", "61 62 63 64 65 66 67 68 69 6A", true},
    {"two, three and four byte forms", "C3 A9 E2 82 AC F0 9F 98 80", true},
    {"highest code point", "F4 8F BF BF", true},
    {"overlong two-byte form", "C0 80", false},
    {"overlong three-byte form", "E0 80 80", false},
    {"overlong four-byte form", "F0 80 80 80", false},
    {"surrogate", "ED A0 80", false},
    {"above U+10FFFF", "F4 90 80 80", false},
    {"lone continuation byte", "80", false},
    {"truncated sequence at the end", "61 62 63 64 65 66 67 68 E2 82", false},
    {"bad byte after an ascii run", "61 62 63 64 65 66 67 68 FF", false},
};

TEST(Utf8, AcceptsOnlyWellFormedText) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.hex);
    // In the first row the size is 0 and data() may be null, and the result must still be true.
    EXPECT_EQ(is_valid_utf8(bytes.data(), bytes.size()), c.valid);
  }
}

}  // namespace
}  // namespace tarvelin::pb
