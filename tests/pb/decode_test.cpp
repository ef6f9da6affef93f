// Decoding by merge rules, checked by encoding the result again: defaults, repeated and packed
// numbers, unknown fields dropped, oneof members merged or replaced.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codec_test_util.hpp"
#include "hex.hpp"
#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::pb {
namespace {

using test::from_hex;
using test::reencoded_hex;
using test::repeat_hex;

// Decodes hex as a chosen message type, encodes the result and compares the new hex, so one string
// shows what was kept, merged, defaulted or dropped. The expected side is often longer than the
// input because required fields are written even when the input lacked them. Six tables share one
// parameterized test. The tests after them look at what a round trip can't show: the decoded
// values themselves, the member a oneof holds, independence from the input buffer, and merge_from
// on a message that already has content.
struct ReencodeCase {
  const char* name;
  // Points to an instance of reencoded_hex, which lets rows for different message types share a
  // table.
  std::string (*reencode)(std::string_view);
  std::string input;
  // If decoding fails, the actual text is "decode failed: " plus the error, so the mismatch shows
  // the reason.
  std::string expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const ReencodeCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kPacket = &reencoded_hex<WatchPacket>;

// A oneof member that arrives twice is merged, while a different member replaces the held one. Two
// auth services with member 31, one carrying 0A 01 AA and one 12 01 BB, become a single service of
// 9 bytes with both fields. The five-byte 0xFFFFFFFF read as int32 is -1 and comes back as ten
// bytes, whereas the uint32 id keeps five. A skipped group may contain other groups, here up to a
// hundred deep.
const ReencodeCase kEnvelopeCases[] = {
    {"empty input is a new packet", kPacket, "", "08 00 10 00"},
    {"a repeated scalar keeps the later value", kPacket, "10 01 10 02", "08 00 10 02"},
    {"ten-byte negative type", kPacket, "08 " + repeat_hex("FF", 9) + " 01 10 00",
     "08 " + repeat_hex("FF", 9) + " 01 10 00"},
    {"int32 takes the low 32 bits of a five-byte varint", kPacket, "08 FF FF FF FF 0F",
     "08 " + repeat_hex("FF", 9) + " 01 10 00"},
    {"uint32 takes the low 32 bits of a ten-byte varint", kPacket, "10 " + repeat_hex("FF", 9) + " 01",
     "08 00 10 FF FF FF FF 0F"},
    {"undeclared fields of every wire type are dropped", kPacket,
     "08 02 28 05 10 01 41 01 02 03 04 05 06 07 08 D2 01 02 AA BB 9D 06 01 02 03 04", "08 02 10 01"},
    {"an undeclared group is dropped", kPacket, "2B 08 01 3B 3C 2C 10 07", "08 00 10 07"},
    {"int32 member 100", kPacket, "A0 06 05", "08 00 10 00 A0 06 05"},
    {"a service member replaces the int32 member", kPacket, "A0 06 05 1A 00", "08 00 10 00 1A 00"},
    {"auth service followed by mass service leaves the mass service", kPacket, "1A 00 C2 01 00",
     "08 00 10 00 C2 01 00"},
    {"two auth services with the same member merge it", kPacket,
     "1A 06 FA 01 03 0A 01 AA 1A 06 FA 01 03 12 01 BB", "08 00 10 00 1A 09 FA 01 06 0A 01 AA 12 01 BB"},
    {"two auth services with different members keep the second", kPacket,
     "1A 06 FA 01 03 0A 01 AA 1A 05 82 02 02 0A 00", "08 00 10 00 1A 07 82 02 04 0A 00 12 00"},
    {"nonzero bool varint reads as true", kPacket, "32 02 20 02", "08 00 10 00 32 02 20 01"},
    {"a hundred nested groups are skipped", kPacket, repeat_hex("2B", 100) + " " + repeat_hex("2C", 100),
     "08 00 10 00"},
};

// Missing required fields return at their defaults: a start reply with field 1 alone grows from 3
// to 5 bytes by gaining 12 00. The default need not be zero, as member 10 shows by writing 08 01
// for an empty body.
const ReencodeCase kAuthCases[] = {
    {"empty packet stays empty", &reencoded_hex<AuthService>, "", ""},
    {"member 10 without its field holds 1", &reencoded_hex<AuthService>, "52 00", "52 02 08 01"},
    {"start reply without field 2 has it empty", &reencoded_hex<AuthService>, "FA 01 03 0A 01 AA",
     "FA 01 05 0A 01 AA 12 00"},
    {"member 31 twice: the later field 1 wins", &reencoded_hex<AuthService>,
     "FA 01 03 0A 01 AA FA 01 03 0A 01 BB", "FA 01 05 0A 01 BB 12 00"},
    {"member 31 then 32 leaves 32", &reencoded_hex<AuthService>, "FA 01 03 0A 01 AA 82 02 00",
     "82 02 04 0A 00 12 00"},
    {"fields 21 and 37 are skipped", &reencoded_hex<AuthService>, "FA 01 03 0A 01 AA A8 01 00 AA 02 00",
     "FA 01 05 0A 01 AA 12 00"},
    {"finish reply field 2 present with 0 is kept", &reencoded_hex<AuthFinishResponse>, "10 00",
     "08 00 10 00"},
    {"app info float arrives as four bytes", &reencoded_hex<AuthAppInfo>, "15 00 00 80 3F",
     "08 00 15 00 00 80 3F 1A 00"},
};

// Merging reaches down through nested messages. In the third row capacity goes from 10 to 20, the
// charge status 1 survives because the second copy lacks it, and the charge info ends with field 1
// from the first copy and field 2 from the second.
const ReencodeCase kSystemCases[] = {
    {"empty system service", kPacket, "08 02 10 00 22 00", "08 02 10 00 22 00"},
    {"empty device status gets its battery", &reencoded_hex<SystemService>, "12 00", "12 04 0A 02 08 00"},
    {"member 2 twice merges field by field", &reencoded_hex<SystemService>,
     "12 0A 0A 08 08 0A 10 01 1A 02 08 01 12 08 0A 06 08 14 1A 02 10 05",
     "12 0C 0A 0A 08 14 10 01 1A 04 08 01 10 05"},
    {"member 3 then 17 leaves 17", &reencoded_hex<SystemService>, "1A 00 8A 01 00", "8A 01 02 08 00"},
    {"field 40 is skipped", &reencoded_hex<SystemService>, "12 00 C0 02 05", "12 04 0A 02 08 00"},
    {"member 48 replaces member 4, which replaced member 2", &reencoded_hex<SystemService>,
     "12 00 22 00 82 03 00", "82 03 0A 08 00 18 00 20 00 2A 02 08 00"},
};

// Repeated fields accept packed and unpacked input, even mixed, but are written with one key per
// element: 52 03 01 02 03 becomes 50 01 50 02 50 03. Repeated messages append rather than merge,
// so two partial list items stay two items. Members 9 and 13 have the same type, so the oneof must
// track the field number, not just the type.
const ReencodeCase kWatchFaceCases[] = {
    {"member 13 replaces member 9 of the same type", &reencoded_hex<WatchFaceService>,
     "4A 03 0A 01 61 6A 03 0A 01 62", "6A 05 0A 01 62 10 00"},
    {"field 10 is skipped", &reencoded_hex<WatchFaceService>, "12 01 61 52 00", "12 01 61"},
    {"item field 10 packed is written unpacked", &reencoded_hex<WatchFaceItem>, "52 03 01 02 03",
     "0A 00 12 00 18 00 3A 00 42 00 4A 00 50 01 50 02 50 03"},
    {"packed and unpacked elements append in order", &reencoded_hex<WatchFaceServiceMsg11>,
     "08 01 0A 02 02 03 08 04", "08 01 08 02 08 03 08 04"},
    {"list items append", &reencoded_hex<WatchFaceList>, "0A 02 0A 00 0A 02 12 00",
     "0A 0C 0A 00 12 00 18 00 3A 00 42 00 4A 00 0A 0C 0A 00 12 00 18 00 3A 00 42 00 4A 00"},
};

// An explicit 0 must override the default 1 in field 2 of msg8, and an absent field must leave it
// at 1. Dropping unknown fields empties an element or a member but doesn't remove it: 12 02 08 01
// becomes 12 00 and still counts.
const ReencodeCase kAppCases[] = {
    {"msg8 with only field 1 keeps 1 in field 2", &reencoded_hex<AppServiceMsg8>, "0A 00",
     "0A 04 0A 00 12 00 10 01"},
    {"msg8 with field 2 = 0 holds 0", &reencoded_hex<AppServiceMsg8>, "10 00", "0A 04 0A 00 12 00 10 00"},
    {"msg16 element with unknown fields is an element", &reencoded_hex<AppServiceMsg16>,
     "08 05 12 02 08 01 12 00", "08 05 12 00 12 00"},
    {"msg4: the string replaces the app item", &reencoded_hex<AppServiceMsg4>, "1A 00 12 01 78",
     "08 00 12 01 78"},
    {"msg4: the app item merges", &reencoded_hex<AppServiceMsg4>, "1A 03 0A 01 70 1A 02 18 03",
     "08 00 1A 0B 0A 01 70 12 00 18 03 20 00 2A 00"},
    {"msg7 sub1 packed field 2", &reencoded_hex<AppServiceMsg7Sub1>, "12 03 01 02 03",
     "0A 04 0A 00 12 00 10 01 10 02 10 03"},
    {"field 11 is skipped", &reencoded_hex<AppService>, "2A 00 5A 00", "2A 04 0A 00 12 00"},
    {"fields inside member 10 are skipped", &reencoded_hex<AppService>, "52 02 08 01", "52 00"},
};

// Field 5 is optional, so a received 0 is written back and an absent one is not. Status is
// required and reads as 0 when missing. The negative status is -3, whose ten-byte varint starts
// with FD.
const ReencodeCase kMassCases[] = {
    {"field 5 = 0 is present and written", &reencoded_hex<MassPrepareResponse>, "28 00", "0A 00 10 00 28 00"},
    {"missing status reads as 0", &reencoded_hex<MassPrepareResponse>, "0A 00", "0A 00 10 00"},
    {"negative status reads back", &reencoded_hex<MassPrepareResponse>,
     "10 FD " + repeat_hex("FF", 8) + " 01", "0A 00 10 FD " + repeat_hex("FF", 8) + " 01"},
    {"field 4 is skipped", &reencoded_hex<MassService>, "0A 00 22 00", "0A 06 08 00 12 00 18 00"},
    {"member 1 then 2 leaves 2", &reencoded_hex<MassService>, "0A 00 12 00", "12 04 0A 00 10 00"},
};

// One fixture serves all six tables; the prefix given to each instantiation below tells them apart
// in the test names.
class ReencodeTable : public ::testing::TestWithParam<ReencodeCase> {};

TEST_P(ReencodeTable, DecodesAndEncodesAgain) {
  const ReencodeCase& c = GetParam();
  SCOPED_TRACE(c.name);
  EXPECT_EQ(c.reencode(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Envelope, ReencodeTable, ::testing::ValuesIn(kEnvelopeCases));
INSTANTIATE_TEST_SUITE_P(Auth, ReencodeTable, ::testing::ValuesIn(kAuthCases));
INSTANTIATE_TEST_SUITE_P(System, ReencodeTable, ::testing::ValuesIn(kSystemCases));
INSTANTIATE_TEST_SUITE_P(WatchFace, ReencodeTable, ::testing::ValuesIn(kWatchFaceCases));
INSTANTIATE_TEST_SUITE_P(App, ReencodeTable, ::testing::ValuesIn(kAppCases));
INSTANTIATE_TEST_SUITE_P(Mass, ReencodeTable, ::testing::ValuesIn(kMassCases));

TEST(Decode, ValuesOfAMassPrepareReply) {
  const auto r = decode<MassService>(from_hex("12 08 0A 01 01 10 00 28 F4 03"));
  // Fatal, since the checks below read the value; the decoder's message is added to the output.
  ASSERT_TRUE(r.ok()) << r.error().display_text();
  // The template argument is the protobuf field number, not a position in the list of
  // alternatives.
  const auto* reply = get_if<2>(r->packet);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->f1, Bytes{0x01});
  EXPECT_EQ(reply->f2, 0);
  // Absent from the input, so it must be empty instead of 0; F4 03 below is 0x74 + 3 * 128 = 500.
  EXPECT_EQ(reply->f3, std::nullopt);
  EXPECT_EQ(reply->expected_slice_length, 500u);
}

// The outer oneof reports field 6 and the service inside it reports field 1, each by its own
// number.
TEST(Decode, ProtoKeyFieldsAndOneofFieldNumber) {
  const auto r = WatchPacket::decode(from_hex("08 04 10 00 32 02 0A 00"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->type, 4);
  EXPECT_EQ(r->id, 0u);
  EXPECT_EQ(member_field(r->payload), 6u);
  ASSERT_NE(get_if<6>(r->payload), nullptr);
  EXPECT_EQ(member_field(get_if<6>(r->payload)->packet), 1u);
  EXPECT_EQ(get_if<3>(r->payload), nullptr);
  // Zero can stand for "no member" because protobuf field numbers start at 1.
  EXPECT_EQ(member_field(WatchPacket{}.payload), 0u);
}

TEST(Decode, StringAndBytesAreCopiedOut) {
  auto input = from_hex("2A 05 0A 01 70 12 00");
  auto r = decode<AppService>(input);
  ASSERT_TRUE(r.ok());
  // Overwrites the same storage without changing its size, so a string that merely pointed into
  // the input would now read zeros.
  input.assign(input.size(), 0);
  EXPECT_EQ(get_if<5>(r->packet)->f1, "p");
}

// Merging sets the id and appends 8 to the list that already holds 7, while the name stays because
// the input has no such field.
TEST(Merge, MergesIntoAnExistingValue) {
  WatchFaceItem item;
  item.name = "kept";
  item.f10 = {7};
  // The returned optional holds an error, so an empty one means success.
  ASSERT_FALSE(merge_from(item, from_hex("0A 01 61 50 08")).has_value());
  EXPECT_EQ(item.id, "a");
  EXPECT_EQ(item.name, "kept");
  EXPECT_EQ(item.f10, (std::vector<std::int32_t>{7, 8}));
}

TEST(Merge, AFailedNewMemberLeavesTheHeldMember) {
  WatchPacket p;
  // Puts an auth service in place so that the failing mass service has something it could wrongly
  // replace.
  emplace<3>(p.payload);
  // A mass service whose prepare request ends inside a length varint.
  const auto err = merge_from(p, from_hex("C2 01 03 0A 01 12"));
  ASSERT_TRUE(err.has_value());
  // Holds only if the new member takes its place in the oneof after its body has decoded
  // completely.
  EXPECT_EQ(member_field(p.payload), 3u);

  // With nothing held beforehand, the same failure must leave the oneof empty rather than holding
  // a half-read member.
  WatchPacket empty;
  ASSERT_TRUE(merge_from(empty, from_hex("C2 01 03 0A 01 12")).has_value());
  EXPECT_EQ(member_field(empty.payload), 0u);
}

}  // namespace
}  // namespace tarvelin::pb
