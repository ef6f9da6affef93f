// The named builders write the requests the device link sends, and the getters find the replies.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <unordered_set>

#include "codec_test_util.hpp"
#include "hex.hpp"
#include "pb/watch.hpp"

namespace tarvelin::pb {
namespace {

using test::decode_packet;
using test::encoded_hex;
using test::repeat_hex;

// Runs the request builders and compares the encoded packets with known hex, then decodes short
// replies and reads them through the getters. Each builder row goes through one parameterized test
// and encoded_hex, which also checks the announced length and the buffer capacity. The reply tests
// start from decode_packet, so a getter that returns null there means the packet holds another
// member, not that decoding failed. The last test covers the key made from a packet's type and id.
struct BuilderCase {
  const char* name;
  // Called inside the test body, so a failing build or size check is reported under the row's
  // name.
  std::function<WatchPacket()> build;
  // Compared as text with the output of to_hex, so letter case and the single spaces between bytes
  // matter.
  std::string expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

// Round brackets give sixteen bytes of 0xAB; braces would give the two bytes 16 and 0xAB.
const Bytes kNonce(16, 0xAB);
const Bytes kMd5(16, 0x5A);

// Lengths nest from the inside out. In "auth start" the 16 nonce bytes plus key and length make 18
// (12), and the two-byte key F2 01 of field 30 plus one length byte make 21 (15) for the service
// in field 3.
const BuilderCase kBuilderCases[] = {
    {"auth start", [] { return make_auth_start_request(kNonce); },
     "08 01 10 1A 1A 15 F2 01 12 0A 10 " + repeat_hex("AB", 16)},
    {"auth finish", [] { return make_auth_finish_request(Bytes(32, 0x11), Bytes{0x22}); },
     "08 01 10 1B 1A 28 82 02 25 0A 20 " + repeat_hex("11", 32) + " 12 01 22"},
    {"device status", [] { return make_device_status_request(); }, "08 02 10 01"},
    {"device identity", [] { return make_device_identity_request(); }, "08 02 10 02"},
    {"firmware prepare", [] { return make_firmware_prepare_request("00112233445566778899aabbccddeeff"); },
     "08 02 10 05 22 43 82 01 40 08 01 10 00 1A 05 39 2E 39 2E 39 22 20 "
     "30 30 31 31 32 32 33 33 34 34 35 35 36 36 37 37 38 38 39 39 61 61 62 62 63 63 64 64 65 65 66 66 "
     "2A 0F 54 61 72 76 65 6C 69 6E 20 55 70 64 61 74 65 32 00"},
    {"watch-face list", [] { return make_watchface_list_request(); }, "08 04 10 00"},
    {"watch-face set current", [] { return make_watchface_set_current("abc"); },
     "08 04 10 01 32 05 12 03 61 62 63"},
    {"watch-face uninstall", [] { return make_watchface_uninstall("abc"); },
     "08 04 10 02 32 05 12 03 61 62 63"},
    {"watch-face prepare", [] { return make_watchface_prepare_request("wf", 1000); },
     "08 04 10 04 32 0D 32 0B 0A 02 77 66 10 E8 07 18 80 80 04"},
    {"app list", [] { return make_app_list_request(); }, "08 14 10 00"},
    {"app prepare", [] { return make_app_prepare_request("p", 2, 300); },
     "08 14 10 01 B2 01 0A 12 08 0A 01 70 10 02 18 AC 02"},
    {"app uninstall", [] { return make_app_uninstall(make_app_identity("p", {0x01})); },
     "08 14 10 03 B2 01 08 2A 06 0A 01 70 12 01 01"},
    {"app launch", [] { return make_app_launch(make_app_identity("p", {0x01}), "x"); },
     "08 14 10 04 B2 01 0D 32 0B 0A 06 0A 01 70 12 01 01 12 01 78"},
    {"app identity answer", [] { return make_app_identity_answer(make_app_identity("p", {0x01})); },
     "08 14 10 07 B2 01 0C 42 0A 0A 06 0A 01 70 12 01 01 10 01"},
    {"quick-app message",
     [] {
       // The identity takes 8 bytes and the payload 4 with its key and length, hence 0C for the
       // member and 0E for the service.
       return make_qaic_message(make_app_identity("p", {0x01}), {0x7B, 0x7D});
     },
     "08 14 10 08 B2 01 0E 4A 0C 0A 06 0A 01 70 12 01 01 12 02 7B 7D"},
    {"mass prepare", [] { return make_mass_prepare_request(mass_data_type::kWatchFace, kMd5, 1000); },
     "08 16 10 00 C2 01 19 0A 17 08 10 12 10 " + repeat_hex("5A", 16) + " 18 E8 07"},
};

class BuilderTable : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTable, WritesTheRequest) {
  const BuilderCase& c = GetParam();
  SCOPED_TRACE(c.name);
  EXPECT_EQ(encoded_hex(c.build()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceLink, BuilderTable, ::testing::ValuesIn(kBuilderCases));

// Field 2 is left out because it is optional and unset, while field 1 is written although it is 0.
// The last field is 0xFFFFFFFF as a five-byte varint.
TEST(Accessors, AppInfoAsTheFinishRequestCarriesIt) {
  EXPECT_EQ(encoded_hex(make_auth_app_info()), "08 00 1A 08 54 61 72 76 65 6C 69 6E 20 FF FF FF FF 0F");
}

TEST(Accessors, StartReplyNonceAndHmac) {
  const auto p = decode_packet("08 01 10 1A 1A 09 FA 01 06 0A 01 01 12 01 02");
  const auto* reply = auth_start_response(p);
  ASSERT_NE(reply, nullptr);
  // Begin and end come from two separate calls, so both must refer to the same stored bytes; a
  // getter returning a fresh copy would break this line.
  EXPECT_EQ(Bytes(watch_nonce(*reply).begin(), watch_nonce(*reply).end()), Bytes{0x01});
  EXPECT_EQ(Bytes(watch_hmac(*reply).begin(), watch_hmac(*reply).end()), Bytes{0x02});
  // The finish reply is another member of the same service and the mass reply belongs to another
  // service, so a mismatch at either level must give null.
  EXPECT_EQ(auth_finish_response(p), nullptr);
  EXPECT_EQ(mass_prepare_response(p), nullptr);
}

TEST(Accessors, DeviceStatusAndIdentity) {
  const auto status = decode_packet("08 02 10 01 22 06 12 04 0A 02 08 4B");
  ASSERT_NE(device_status(status), nullptr);
  EXPECT_EQ(device_status(status)->battery.capacity, 75u);
  // Status and identity share the system service in field 4, so the getter has to look at the
  // inner member too.
  EXPECT_EQ(device_identity(status), nullptr);

  const auto identity = decode_packet("08 02 10 02 22 07 1A 05 12 03 31 2E 30");
  ASSERT_NE(device_identity(identity), nullptr);
  EXPECT_EQ(device_identity(identity)->firmware_version, "1.0");
}

TEST(Accessors, PrepareStatuses) {
  // These replies carry no type or id, which shows that the getters go by the payload member
  // alone.
  const auto firmware = decode_packet("22 05 8A 01 02 08 00");
  EXPECT_EQ(prepare_status(*firmware_prepare_response(firmware)), 0);

  EXPECT_EQ(watchface_prepare_status(decode_packet("32 02 28 03")), 3);
  // An absent reply must stay distinct from status 0, which the other replies here use as a real
  // value.
  EXPECT_EQ(watchface_prepare_status(WatchPacket{}), std::nullopt);

  const auto app = decode_packet("B2 01 04 1A 02 08 01");
  EXPECT_EQ(prepare_status(*app_prepare_response(app)), 1);

  // Field 1 is missing from this reply and decoding still succeeds; 28 64 is field 5 with the
  // value 100.
  const auto mass = decode_packet("C2 01 06 12 04 10 00 28 64");
  const auto* reply = mass_prepare_response(mass);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(prepare_status(*reply), 0);
  EXPECT_EQ(reply->expected_slice_length, 100u);
}

TEST(Accessors, ListsAndAppMessages) {
  // The single item has nothing but an empty id (0A 00), and it still counts as one element.
  const auto faces = decode_packet("32 06 0A 04 0A 02 0A 00");
  ASSERT_NE(watchface_list(faces), nullptr);
  EXPECT_EQ(watchface_items(*watchface_list(faces)).size(), 1u);

  const auto apps = decode_packet("B2 01 08 0A 06 0A 04 0A 02 61 62");
  ASSERT_NE(app_list(apps), nullptr);
  // Fatal on a wrong size, because the next line indexes element 0.
  ASSERT_EQ(app_items(*app_list(apps)).size(), 1u);
  EXPECT_EQ(app_items(*app_list(apps))[0].package_name, "ab");

  const auto identity = decode_packet("B2 01 05 2A 03 0A 01 70");
  ASSERT_NE(app_identity(identity), nullptr);
  EXPECT_EQ(package_name(*app_identity(identity)), "p");

  // Goes through bytes instead of reading the built packet directly, so builder and getters must
  // agree on the field numbers.
  const auto message =
      WatchPacket::decode(make_qaic_message(make_app_identity("p", {}), {0x01}).encode_to_vec());
  ASSERT_TRUE(message.ok());
  ASSERT_NE(qaic_message(message.value()), nullptr);
  EXPECT_EQ(package_name(qaic_app(*qaic_message(message.value()))), "p");
  EXPECT_EQ(qaic_message(message.value())->data, Bytes{0x01});
}

TEST(ProtoKey, PairsTypeAndIdAsUnsigned) {
  EXPECT_EQ(ProtoKey::of(make_device_status_request()), (ProtoKey{2, 1}));
  // The signed type -1 converts to 0xFFFFFFFF. The extra brackets keep the macro from splitting
  // the braces at the comma.
  EXPECT_EQ(ProtoKey::of(make_packet(-1, 7)), (ProtoKey{0xFFFFFFFFU, 7}));
  // The repeated {2, 1} collapses, but {1, 2} stays separate, so the order within the pair counts.
  std::unordered_set<ProtoKey> keys{ProtoKey{2, 1}, ProtoKey{1, 2}, ProtoKey{2, 1}};
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace tarvelin::pb
