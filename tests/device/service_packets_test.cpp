// Each service's builders write the requests the device link sends; its replies are read with
// reply_member, the device layer's one way to read a reply.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <unordered_set>

#include "miwear/device/auth/auth_packets.hpp"
#include "miwear/device/firmware/firmware_packets.hpp"
#include "miwear/device/mass/mass_packets.hpp"
#include "miwear/device/reply_member.hpp"
#include "miwear/device/service_packet.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"
#include "miwear/device/watchface/watchface_packets.hpp"
#include "pb/codec_test_util.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {
namespace {

using pb::Bytes;
using pb::WatchPacket;
using pb::test::decode_packet;
using pb::test::encoded_hex;
using pb::test::repeat_hex;

// Pins down the bytes on the wire in both directions. For requests, each table row pairs a builder
// with the hex its packet must encode to, and one parameterised test runs over the rows; build is
// a function, so the packet is made inside the test. For replies, hex is decoded and the wanted
// member read through member(), whose fixed error texts show whether the service or the member did
// not match. The last tests cover the text for empty replies and the type and id pair used as a
// key.
struct BuilderCase {
  const char* name;
  std::function<WatchPacket()> build;
  std::string expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

const Bytes kNonce(16, 0xAB);
const Bytes kMd5(16, 0x5A);

// In the protobuf wire format a tag is the field number times 8 plus the wire type, so 08 and 10
// open fields 1 and 2, type and id, and a length precedes each nested message. Numbers are
// varints, low seven bits first: 1000 is E8 07, as 0x68 + 7 * 128. A longer string therefore
// changes the lengths around it, not just its own. Zero and empty values are written too, as in
// the 10 00 of the list requests and the 32 00 that ends the firmware one.
const BuilderCase kBuilderCases[] = {
    {"auth start", [] { return auth::make_start_request(kNonce); },
     "08 01 10 1A 1A 15 F2 01 12 0A 10 " + repeat_hex("AB", 16)},
    {"auth finish", [] { return auth::make_finish_request(Bytes(32, 0x11), Bytes{0x22}); },
     "08 01 10 1B 1A 28 82 02 25 0A 20 " + repeat_hex("11", 32) + " 12 01 22"},
    {"device status", [] { return system::make_status_request(); }, "08 02 10 01"},
    {"device identity", [] { return system::make_identity_request(); }, "08 02 10 02"},
    {"firmware prepare", [] { return firmware::make_prepare_request("00112233445566778899aabbccddeeff"); },
     "08 02 10 05 22 43 82 01 40 08 01 10 00 1A 05 39 2E 39 2E 39 22 20 "
     "30 30 31 31 32 32 33 33 34 34 35 35 36 36 37 37 38 38 39 39 61 61 62 62 63 63 64 64 65 65 66 66 "
     "2A 0F 54 61 72 76 65 6C 69 6E 20 55 70 64 61 74 65 32 00"},
    {"watch-face list", [] { return watchface::make_list_request(); }, "08 04 10 00"},
    {"watch-face set current", [] { return watchface::make_set_current("abc"); },
     "08 04 10 01 32 05 12 03 61 62 63"},
    {"watch-face uninstall", [] { return watchface::make_uninstall("abc"); },
     "08 04 10 02 32 05 12 03 61 62 63"},
    {"watch-face prepare", [] { return watchface::make_prepare_request("wf", 1000); },
     "08 04 10 04 32 0D 32 0B 0A 02 77 66 10 E8 07 18 80 80 04"},
    {"app list", [] { return quickapp::make_list_request(); }, "08 14 10 00"},
    {"app prepare", [] { return quickapp::make_prepare_request("p", 2, 300); },
     "08 14 10 01 B2 01 0A 12 08 0A 01 70 10 02 18 AC 02"},
    {"app uninstall", [] { return quickapp::make_uninstall(quickapp::make_identity("p", {0x01})); },
     "08 14 10 03 B2 01 08 2A 06 0A 01 70 12 01 01"},
    {"app launch", [] { return quickapp::make_launch(quickapp::make_identity("p", {0x01}), "x"); },
     "08 14 10 04 B2 01 0D 32 0B 0A 06 0A 01 70 12 01 01 12 01 78"},
    {"app identity answer",
     [] { return quickapp::make_identity_answer(quickapp::make_identity("p", {0x01})); },
     "08 14 10 07 B2 01 0C 42 0A 0A 06 0A 01 70 12 01 01 10 01"},
    {"quick-app message",
     [] {
       // The payload travels as raw bytes: 12 02 7B 7D is field 2, two bytes long. With the 8
       // bytes of the identity field before it this makes 12, the 0C after 4A; two more for that
       // tag and length give 0E.
       return quickapp::make_message(quickapp::make_identity("p", {0x01}), {0x7B, 0x7D});
     },
     "08 14 10 08 B2 01 0E 4A 0C 0A 06 0A 01 70 12 01 01 12 02 7B 7D"},
    {"mass prepare", [] { return mass::make_prepare_request(mass::data_type::kWatchFace, kMd5, 1000); },
     "08 16 10 00 C2 01 19 0A 17 08 10 12 10 " + repeat_hex("5A", 16) + " 18 E8 07"},
};

class BuilderTable : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTable, WritesTheRequest) {
  const BuilderCase& c = GetParam();
  // The generated test names carry only an index, so the trace puts the row's name into a failure.
  SCOPED_TRACE(c.name);
  EXPECT_EQ(encoded_hex(c.build()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceLink, BuilderTable, ::testing::ValuesIn(kBuilderCases));

TEST(ServicePackets, AppInfoAsTheFinishRequestCarriesIt) {
  // FF FF FF FF 0F is the varint of 0xFFFFFFFF: five groups of seven bits, the last holding only
  // the top four.
  EXPECT_EQ(encoded_hex(auth::make_app_info()), "08 00 1A 08 54 61 72 76 65 6C 69 6E 20 FF FF FF FF 0F");
}

// Member M of service S, or the error text reply_member gives.
template <std::uint32_t S, std::uint32_t M>
auto member(const WatchPacket& p) {
  // No text for an empty reply is given, so a packet without any service reports "other service".
  return reply_member<S, M>(p, {"other service", "other member"});
}

TEST(ServiceReplies, StartReplyNonceAndHmac) {
  const auto p = decode_packet("08 01 10 1A 1A 09 FA 01 06 0A 01 01 12 01 02");
  auto reply = member<WatchPacket::kAuthService, pb::AuthService::kAuthStartResponse>(p);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(Bytes(auth::watch_nonce(**reply).begin(), auth::watch_nonce(**reply).end()), Bytes{0x01});
  EXPECT_EQ(Bytes(auth::watch_hmac(**reply).begin(), auth::watch_hmac(**reply).end()), Bytes{0x02});
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((member<WatchPacket::kAuthService, pb::AuthService::kAuthFinishResponse>(p).error().plain_text()),
            "other member");
  EXPECT_EQ(
      (member<WatchPacket::kMassService, pb::MassService::kMassPrepareResponse>(p).error().plain_text()),
      "other service");
}

TEST(ServiceReplies, DeviceStatusAndIdentity) {
  // Nested as service (22), status (12), battery (0A) and capacity (08), whose 4B is 75.
  const auto status = decode_packet("08 02 10 01 22 06 12 04 0A 02 08 4B");
  auto battery = member<WatchPacket::kSystemService, pb::SystemService::kDeviceStatus>(status);
  ASSERT_TRUE(battery.ok());
  EXPECT_EQ((*battery)->battery.capacity, 75u);
  EXPECT_FALSE((member<WatchPacket::kSystemService, pb::SystemService::kDeviceIdentity>(status).ok()));

  const auto identity = decode_packet("08 02 10 02 22 07 1A 05 12 03 31 2E 30");
  auto info = member<WatchPacket::kSystemService, pb::SystemService::kDeviceIdentity>(identity);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)->firmware_version, "1.0");
}

TEST(ServiceReplies, PrepareStatuses) {
  // The replies in this test leave out type and id: reply_member goes by which service and member
  // are present, not by those two numbers.
  const auto firmware = decode_packet("22 05 8A 01 02 08 00");
  auto firmware_reply =
      member<WatchPacket::kSystemService, pb::SystemService::kFirmwarePrepareResponse>(firmware);
  ASSERT_TRUE(firmware_reply.ok());
  EXPECT_EQ(firmware::prepare_status(**firmware_reply), 0);

  const auto face_packet = decode_packet("32 02 28 03");
  auto face = member<WatchPacket::kWatchFaceService, pb::WatchFaceService::kPrepareStatus>(face_packet);
  ASSERT_TRUE(face.ok());
  // The face status is the member itself, a plain number; the other replies here wrap theirs in a
  // message, hence the prepare_status() calls.
  EXPECT_EQ(**face, 3);
  EXPECT_FALSE(
      (member<WatchPacket::kWatchFaceService, pb::WatchFaceService::kPrepareStatus>(WatchPacket{}).ok()));

  const auto app = decode_packet("B2 01 04 1A 02 08 01");
  auto app_reply = member<WatchPacket::kAppService, pb::AppService::kAppPrepareResponse>(app);
  ASSERT_TRUE(app_reply.ok());
  EXPECT_EQ(quickapp::prepare_status(**app_reply), 1);

  const auto mass_packet = decode_packet("C2 01 06 12 04 10 00 28 64");
  auto reply = member<WatchPacket::kMassService, pb::MassService::kMassPrepareResponse>(mass_packet);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(mass::prepare_status(**reply), 0);
  EXPECT_EQ((*reply)->expected_slice_length, 100u);
}

TEST(ServiceReplies, ListsAndAppMessages) {
  // One item whose only field has length zero (0A 00); it still counts as an item.
  const auto faces = decode_packet("32 06 0A 04 0A 02 0A 00");
  auto face_list = member<WatchPacket::kWatchFaceService, pb::WatchFaceService::kWatchFaceList>(faces);
  ASSERT_TRUE(face_list.ok());
  EXPECT_EQ(watchface::items(**face_list).size(), 1u);

  const auto apps = decode_packet("B2 01 08 0A 06 0A 04 0A 02 61 62");
  auto app_list = member<WatchPacket::kAppService, pb::AppService::kAppList>(apps);
  ASSERT_TRUE(app_list.ok());
  ASSERT_EQ(quickapp::items(**app_list).size(), 1u);
  EXPECT_EQ(quickapp::items(**app_list)[0].package_name, "ab");

  const auto identity = decode_packet("B2 01 05 2A 03 0A 01 70");
  auto app = member<WatchPacket::kAppService, pb::AppService::kAppIdentity>(identity);
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(quickapp::package_name(**app), "p");

  // Built and decoded again instead of written as hex, so this also shows that the decoder reads
  // what the builder writes, an identity with empty bytes included.
  const auto message =
      WatchPacket::decode(quickapp::make_message(quickapp::make_identity("p", {}), {0x01}).encode_to_vec());
  ASSERT_TRUE(message.ok());
  auto qaic = member<WatchPacket::kAppService, pb::AppService::kQaicMessage>(message.value());
  ASSERT_TRUE(qaic.ok());
  EXPECT_EQ(quickapp::package_name(quickapp::message_app(**qaic)), "p");
  EXPECT_EQ((*qaic)->data, Bytes{0x01});
}

// The list and status replies name an empty packet or service apart; the install replies count those as
// another service or member.
TEST(ServiceReplies, EmptyTextOnlyWhereTheReplyGivesOne) {
  // Two ways of being empty: make_packet(2, 1) has no service at all, empty_service has the
  // service but no member in it. Given a third text, both report it; without one, the first reads
  // as another service and the second as another member.
  WatchPacket empty_service = make_packet(2, 1);
  pb::emplace<WatchPacket::kSystemService>(empty_service.payload);
  const ReplyTexts with_empty{"other service", "other member", kNoPacketText};
  const ReplyTexts without{"other service", "other member"};
  constexpr auto S = WatchPacket::kSystemService;
  constexpr auto M = pb::SystemService::kDeviceStatus;
  EXPECT_EQ((reply_member<S, M>(make_packet(2, 1), with_empty).error().plain_text()), kNoPacketText);
  EXPECT_EQ((reply_member<S, M>(empty_service, with_empty).error().plain_text()), kNoPacketText);
  EXPECT_EQ((reply_member<S, M>(make_packet(2, 1), without).error().plain_text()), "other service");
  EXPECT_EQ((reply_member<S, M>(empty_service, without).error().plain_text()), "other member");
}

TEST(ProtoKey, PairsTypeAndIdAsUnsigned) {
  EXPECT_EQ(pb::ProtoKey::of(system::make_status_request()), (pb::ProtoKey{2, 1}));
  // -1 wraps modulo 2^32 to 0xFFFFFFFF, so a negative type still gives a well-defined key.
  EXPECT_EQ(pb::ProtoKey::of(make_packet(-1, 7)), (pb::ProtoKey{0xFFFFFFFFU, 7}));
  std::unordered_set<pb::ProtoKey> keys{pb::ProtoKey{2, 1}, pb::ProtoKey{1, 2}, pb::ProtoKey{2, 1}};
  // The repeated {2, 1} collapses while {1, 2} stays apart: hash and equality agree, and the order
  // within the pair counts.
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace tarvelin::miwear
