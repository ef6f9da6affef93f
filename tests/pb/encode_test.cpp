// Encoding: field order, required fields always written, presence of optional fields, key sizes,
// sign extension and fixed widths, checked byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "codec_test_util.hpp"
#include "hex.hpp"
#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::pb {
namespace {

using test::encoded_hex;
using test::repeat_hex;

// Builds messages in code and compares their encoding with hex written out in full, so a change in
// field order, presence or integer width shows up as a byte difference. Each row's function builds
// and encodes its message when the shared parameterized test calls it, and encoded_hex checks the
// length and capacity on the way. The packet helpers fill the envelope for rows that need one;
// other rows encode a bare message. The final test builds a long list to compare the two encoding
// routes and decode the result.
struct EncodeCase {
  const char* name;
  // Returns hex rather than a message, so rows can encode different types or join two encodings
  // with " | ".
  std::function<std::string()> encode;
  std::string expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

// The payload stays empty, so encoding this as it is gives just the two header fields.
WatchPacket packet(std::int32_t type, std::uint32_t id) {
  WatchPacket p;
  p.type = type;
  p.id = id;
  return p;
}

// Tag selects the service in the packet and Member the entry in that service: packet_with<3,
// 30>(1, 26, req) yields type 1, id 26 and member 30 inside field 3.
template <std::uint32_t Tag, std::uint32_t Member, class T>
WatchPacket packet_with(std::int32_t type, std::uint32_t id, T member) {
  WatchPacket p = packet(type, id);
  // The inner emplace returns a reference to the service now stored in p, so the outer one fills
  // that service and not a copy.
  emplace<Member>(emplace<Tag>(p.payload).packet, std::move(member));
  return p;
}

// Keys are the field number times 8 plus the wire type, so they need a second byte from field 16
// on: field 22 gives 178, written B2 01. A negative int32 is sign-extended to 64 bits and takes
// ten bytes, while the largest uint32 fits in five.
const EncodeCase kEnvelopeCases[] = {
    {"new packet writes both header fields", [] { return encoded_hex(WatchPacket{}); }, "08 00 10 00"},
    {"status request", [] { return encoded_hex(packet(2, 1)); }, "08 02 10 01"},
    {"negative type takes ten bytes", [] { return encoded_hex(packet(-1, 0)); },
     "08 " + repeat_hex("FF", 9) + " 01 10 00"},
    {"empty auth service",
     [] {
       WatchPacket p = packet(1, 26);
       // A service with no member chosen is still present and is written as a key with length 0.
       emplace<3>(p.payload);
       return encoded_hex(p);
     },
     "08 01 10 1A 1A 00"},
    {"int32 member at tag 100",
     [] {
       WatchPacket p;
       // This member is a plain number, so key A0 06 (100 * 8 + 0) is followed by the value
       // without a length.
       emplace<100>(p.payload, 5);
       return encoded_hex(p);
     },
     "08 00 10 00 A0 06 05"},
    {"empty system service",
     [] {
       WatchPacket p = packet(2, 0);
       emplace<4>(p.payload);
       return encoded_hex(p);
     },
     "08 02 10 00 22 00"},
    {"empty watch-face service",
     [] {
       WatchPacket p = packet(4, 0);
       emplace<6>(p.payload);
       return encoded_hex(p);
     },
     "08 04 10 00 32 00"},
    {"empty app service has a two-byte key",
     [] {
       WatchPacket p = packet(20, 0);
       emplace<22>(p.payload);
       return encoded_hex(p);
     },
     "08 14 10 00 B2 01 00"},
    {"empty mass service",
     [] {
       WatchPacket p = packet(22, 0);
       emplace<24>(p.payload);
       return encoded_hex(p);
     },
     "08 16 10 00 C2 01 00"},
    {"uint32 id above 2^31 stays five bytes", [] { return encoded_hex(packet(0, 0xFFFFFFFFU)); },
     "08 00 10 FF FF FF FF 0F"},
};

const EncodeCase kAuthCases[] = {
    {"start request with a 16-byte nonce",
     [] {
       // Fields 2 and 3 stay unset and leave no trace in the bytes.
       AuthStartRequest req;
       req.f1 = Bytes(16, 0xAB);
       return encoded_hex(packet_with<3, 30>(1, 26, req));
     },
     "08 01 10 1A 1A 15 F2 01 12 0A 10 " + repeat_hex("AB", 16)},
    {"app info as the sender fills it",
     [] {
       // Fields 1 and 2 are both left alone, yet field 1 appears as 08 00 because it is required,
       // and the optional field 2 does not.
       AuthAppInfo info;
       info.f3 = "Tarvelin";
       info.f4 = 0xFFFFFFFFU;
       return encoded_hex(info);
     },
     "08 00 1A 08 54 61 72 76 65 6C 69 6E 20 FF FF FF FF 0F"},
    {"finish request",
     [] {
       // The request takes 34 + 5 = 39 bytes (27), and the member's two-byte key and length bring
       // the service to 42 (2A).
       AuthFinishRequest req;
       req.f1 = Bytes(32, 0x11);
       req.f2 = Bytes(3, 0x22);
       return encoded_hex(packet_with<3, 32>(1, 27, req));
     },
     "08 01 10 1B 1A 2A 82 02 27 0A 20 " + repeat_hex("11", 32) + " 12 03 22 22 22"},
    {"finish response with false and no optionals", [] { return encoded_hex(AuthFinishResponse{}); },
     "08 00"},
    {"start request with field 3 present and false",
     [] {
       AuthStartRequest req;
       // Assigning false makes the optional present, so 18 00 is written; presence decides, not
       // the value.
       req.f3 = false;
       return encoded_hex(req);
     },
     "0A 00 18 00"},
    {"new member 10 holds its default 1",
     [] {
       AuthService svc;
       emplace<10>(svc.packet);
       return encoded_hex(svc);
     },
     "52 02 08 01"},
    {"app info with float 0.0 present",
     [] {
       AuthAppInfo info;
       // A present 0.0 still costs its key and four zero bytes.
       info.f2 = 0.0F;
       return encoded_hex(info);
     },
     "08 00 15 00 00 00 00 1A 00"},
    {"negative scalar member 3",
     [] {
       AuthService svc;
       // -2 sign-extends to 64 bits, so its varint starts with FE and ends with 01 in the tenth
       // byte.
       emplace<3>(svc.packet, -2);
       return encoded_hex(svc);
     },
     "18 FE " + repeat_hex("FF", 8) + " 01"},
    {"member keys of the exchange",
     [] {
       // Keys 31 * 8 + 2 = 250 and 33 * 8 + 2 = 266 are written FA 01 and 8A 02.
       AuthService a, b;
       emplace<31>(a.packet);
       emplace<33>(b.packet);
       return encoded_hex(a) + " | " + encoded_hex(b);
     },
     "FA 01 04 0A 00 12 00 | 8A 02 02 08 00"},
};

const EncodeCase kSystemCases[] = {
    {"empty device status writes its required battery",
     [] {
       SystemService svc;
       // Required messages are written at every level, so a status nobody filled still holds a
       // battery with capacity 0.
       emplace<2>(svc.packet);
       return encoded_hex(svc);
     },
     "12 04 0A 02 08 00"},
    {"charge info present but empty",
     [] {
       BatteryStatus b;
       // Makes the optional message present; its own required field then appears inside as 08 00.
       b.charge_info.emplace();
       return encoded_hex(b);
     },
     "08 00 1A 02 08 00"},
    {"battery with capacity and charge status",
     [] {
       BatteryStatus b;
       b.capacity = 80;
       b.charge_status = -1;
       return encoded_hex(b);
     },
     "08 50 10 " + repeat_hex("FF", 9) + " 01"},
    {"identity with five empty strings", [] { return encoded_hex(DeviceIdentity{}); },
     "0A 00 12 00 1A 00 22 00 2A 00"},
    {"firmware prepare as the link fills it",
     [] {
       // Fields 2 and 6 are not set here but are required, which is why 10 00 and the closing 32
       // 00 appear. The request is 64 bytes (40), and 67 (43) with its key and length.
       FirmwarePrepareRequest req;
       req.f1 = true;
       req.f3 = "9.9.9";
       req.f4 = "0123456789abcdef0123456789abcdef";
       req.f5 = "Tarvelin Update";
       return encoded_hex(packet_with<4, 16>(2, 5, req));
     },
     "08 02 10 05 22 43 82 01 40 08 01 10 00 1A 05 39 2E 39 2E 39 22 20 "
     "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 "
     "2A 0F 54 61 72 76 65 6C 69 6E 20 55 70 64 61 74 65 32 00"},
    {"firmware prepare response with status -1",
     [] {
       FirmwarePrepareResponse r;
       r.f1 = -1;
       return encoded_hex(r);
     },
     "08 " + repeat_hex("FF", 9) + " 01"},
    {"msg55 float field",
     [] {
       SystemServiceMsg55 m;
       // Floats are four bytes, least significant first: 1.5 is 0x3FC00000 and is written 00 00 C0
       // 3F.
       m.f2 = 1.5F;
       return encoded_hex(m);
     },
     "08 00 15 00 00 C0 3F"},
    {"battery member 63 has a two-byte key",
     [] {
       SystemService svc;
       emplace<63>(svc.packet);
       return encoded_hex(svc);
     },
     "FA 03 02 08 00"},
};

// Required strings are written even when empty. Optional fields appear once present, and repeated
// fields appear once per element, so an empty list adds no bytes of its own.
const EncodeCase kWatchFaceCases[] = {
    {"watch-face id member",
     [] {
       WatchPacket p = packet(4, 1);
       emplace<2>(emplace<6>(p.payload).packet, "abc");
       return encoded_hex(p);
     },
     "08 04 10 01 32 05 12 03 61 62 63"},
    {"empty list",
     [] {
       WatchFaceService svc;
       emplace<1>(svc.packet);
       return encoded_hex(svc);
     },
     "0A 00"},
    {"item with optionals absent and strings empty", [] { return encoded_hex(WatchFaceItem{}); },
     "0A 00 12 00 18 00 3A 00 42 00 4A 00"},
    {"item version code 2^40",
     [] {
       WatchFaceItem item;
       // The ULL suffix is needed because shifting a plain int by 40 is undefined. Each varint
       // byte holds seven bits, so 2^40 takes five bytes of 80 and then 20, which is 2^5.
       item.version_code = 1ULL << 40;
       return encoded_hex(item);
     },
     "0A 00 12 00 18 00 28 80 80 80 80 80 20 3A 00 42 00 4A 00"},
    {"item repeated fields one key per element, in order",
     [] {
       WatchFaceItem item;
       // Elements are not packed, and the negative one alone takes ten bytes after its key.
       item.f10 = {1, -1};
       item.background_image_list = {"a", "b"};
       return encoded_hex(item);
     },
     "0A 00 12 00 18 00 3A 00 42 00 4A 00 50 01 50 " + repeat_hex("FF", 9) + " 01 62 01 61 62 01 62"},
    {"prepare request as the link fills it",
     [] {
       WatchFacePrepareRequest req;
       req.f1 = "wf";
       req.f2 = 1000;
       // 65536 is 4 * 2^14, hence two bytes of 80 followed by 04.
       req.f3 = 65536;
       return encoded_hex(req);
     },
     "0A 02 77 66 10 E8 07 18 80 80 04"},
    {"prepare status -1",
     [] {
       WatchFaceService svc;
       emplace<5>(svc.packet, -1);
       return encoded_hex(svc);
     },
     "28 " + repeat_hex("FF", 9) + " 01"},
    {"bool member 4",
     [] {
       WatchFaceService svc;
       emplace<4>(svc.packet, true);
       return encoded_hex(svc);
     },
     "20 01"},
    {"msg12 bytes field 13 present and empty",
     [] {
       WatchFaceServiceMsg12 m;
       // Present but empty bytes give 6A 00; the next row leaves the field absent and ends without
       // it.
       m.f13.emplace();
       return encoded_hex(m);
     },
     "0A 00 10 00 1A 00 22 00 32 00 6A 00"},
    {"msg12 bytes field 13 absent", [] { return encoded_hex(WatchFaceServiceMsg12{}); },
     "0A 00 10 00 1A 00 22 00 32 00"},
    {"msg12 sub16 writes its required message", [] { return encoded_hex(WatchFaceServiceMsg12Sub16{}); },
     "0A 00 12 00"},
};

// Covers messages nested in required fields, a oneof that sits beside an ordinary field, and
// members that have no fields at all.
const EncodeCase kAppCases[] = {
    {"empty identity", [] { return encoded_hex(AppIdentity{}); }, "0A 00 12 00"},
    {"new msg8 holds 1 in field 2", [] { return encoded_hex(AppServiceMsg8{}); }, "0A 04 0A 00 12 00 10 01"},
    {"msg16 with three empty elements",
     [] {
       AppServiceMsg16 m;
       m.f1 = 5;
       // Adds three default elements; each must be written as 12 00 or the reader would lose count
       // of them.
       m.f2.resize(3);
       return encoded_hex(m);
     },
     "08 05 12 00 12 00 12 00"},
    {"msg4 with neither oneof field", [] { return encoded_hex(AppServiceMsg4{}); }, "08 00"},
    {"msg4 with the string",
     [] {
       AppServiceMsg4 m;
       // Field 1 lies outside the oneof, so it is written whichever choice is held, or none.
       emplace<2>(m.choice, "x");
       return encoded_hex(m);
     },
     "08 00 12 01 78"},
    {"msg20 without field 4",
     [] {
       AppServiceMsg20 m;
       // Field 3 is required and appears as 18 00, while the unset optional field 4 is left out.
       m.f2 = 1.0F;
       return encoded_hex(m);
     },
     "08 00 15 00 00 80 3F 18 00"},
    {"msg19 sub3 writes both messages", [] { return encoded_hex(AppServiceMsg19Sub3{}); },
     "0A 04 08 00 10 00 12 04 08 00 10 00"},
    {"msg7 sub1 writes repeated numbers unpacked",
     [] {
       AppServiceMsg7Sub1 m;
       // 300 needs two varint bytes, AC 02, and gets its own key 10 like the smaller numbers.
       m.f2 = {1, 2, 300};
       return encoded_hex(m);
     },
     "0A 04 0A 00 12 00 10 01 10 02 10 AC 02"},
    {"empty members 10 and 13",
     [] {
       AppService a, b;
       // Members 10 and 13 have empty bodies, so the key alone tells the reader which one was
       // chosen.
       emplace<10>(a.packet);
       emplace<13>(b.packet);
       return encoded_hex(a) + " | " + encoded_hex(b);
     },
     "52 00 | 6A 00"},
    {"members 16 and 20 have two-byte keys",
     [] {
       AppService a, b;
       // Field 16 is the first whose key needs two bytes: 16 * 8 + 2 = 130, written 82 01.
       emplace<16>(a.packet);
       emplace<20>(b.packet);
       return encoded_hex(a) + " | " + encoded_hex(b);
     },
     "82 01 02 08 00 | A2 01 09 08 00 15 00 00 00 00 18 00"},
    {"list with one app",
     [] {
       // The item takes 13 bytes (0D), the list around it 15 (0F) and the service 17 (11), each
       // level adding one key byte and one length byte.
       AppItem item;
       item.package_name = "p";
       item.fingerprint = {0x01};
       item.version_code = 3;
       item.can_remove = true;
       item.app_name = "A";
       AppList list;
       list.f1.push_back(item);
       return encoded_hex(packet_with<22, 1>(20, 0, list));
     },
     "08 14 10 00 B2 01 11 0A 0F 0A 0D 0A 01 70 12 01 01 18 03 20 01 2A 01 41"},
};

const EncodeCase kMassCases[] = {
    {"prepare request for a 1000-byte watch face",
     [] {
       // The 16 bytes of field 2 take 18 with key and length, the two numbers 2 and 3, so the
       // request is 23 bytes (17) and the service 25 (19).
       MassPrepareRequest req;
       req.f1 = 16;
       req.f2 = Bytes(16, 0x5A);
       req.f3 = 1000;
       return encoded_hex(packet_with<24, 1>(22, 0, req));
     },
     "08 16 10 00 C2 01 19 0A 17 08 10 12 10 " + repeat_hex("5A", 16) + " 18 E8 07"},
    {"prepare response with empty field 1 and status 0", [] { return encoded_hex(MassPrepareResponse{}); },
     "0A 00 10 00"},
    {"prepare response with negative status",
     [] {
       MassPrepareResponse r;
       // As a 64-bit value -3 ends in FD, which is also the first varint byte because the
       // continuation bit is already set.
       r.f2 = -3;
       return encoded_hex(r);
     },
     "0A 00 10 FD " + repeat_hex("FF", 8) + " 01"},
    {"msg3 at its defaults", [] { return encoded_hex(MassServiceMsg3{}); }, "08 00 10 00 1A 00"},
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, WritesExactBytes) {
  const EncodeCase& c = GetParam();
  SCOPED_TRACE(c.name);
  // The row's function runs here, under the trace set above, so a failed size check inside
  // encoded_hex also names the row.
  EXPECT_EQ(c.encode(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Envelope, EncodeTable, ::testing::ValuesIn(kEnvelopeCases));
INSTANTIATE_TEST_SUITE_P(Auth, EncodeTable, ::testing::ValuesIn(kAuthCases));
INSTANTIATE_TEST_SUITE_P(System, EncodeTable, ::testing::ValuesIn(kSystemCases));
INSTANTIATE_TEST_SUITE_P(WatchFace, EncodeTable, ::testing::ValuesIn(kWatchFaceCases));
INSTANTIATE_TEST_SUITE_P(App, EncodeTable, ::testing::ValuesIn(kAppCases));
INSTANTIATE_TEST_SUITE_P(Mass, EncodeTable, ::testing::ValuesIn(kMassCases));

// More nested messages than the length cache holds: the rest are measured again while encoding.
TEST(Encode, LongListEncodesLikeTheUncachedPath) {
  WatchPacket p = packet(4, 0);
  // Must be a reference: the loop below fills the list inside p, and a copy would leave the packet
  // empty.
  auto& list = emplace<1>(emplace<6>(p.payload).packet);
  for (int i = 0; i < 150; ++i) {
    WatchFaceItem item;
    item.id = std::to_string(i);
    // Gives items 0, 1 or 2 elements in turn, so neighbouring items differ in length and a length
    // used for the wrong item would change the bytes.
    item.f13.resize(static_cast<std::size_t>(i % 3));
    list.f1.push_back(item);
  }
  const auto cached = p.encode_to_vec();
  // encode writes through a bare pointer without knowing the buffer's size, so the buffer must
  // have exactly encoded_len bytes beforehand.
  std::vector<std::uint8_t> uncached(p.encoded_len());
  // The returned pointer is one past the last byte written, which proves that the measured and
  // written lengths agree.
  EXPECT_EQ(p.encode(uncached.data()), uncached.data() + uncached.size());
  EXPECT_EQ(cached, uncached);
  EXPECT_EQ(cached.capacity(), cached.size());
  const auto back = WatchPacket::decode(cached);
  ASSERT_TRUE(back.ok());
  // Comparing whole packets also catches a mistake that both encoding routes share, such as lost
  // or reordered items.
  EXPECT_TRUE(back.value() == p);
}

}  // namespace
}  // namespace tarvelin::pb
