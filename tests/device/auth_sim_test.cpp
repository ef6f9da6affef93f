// Authentication against SimWatch, which works out its side from the protocol on its own: right key in
// either case, wrong key, a silent watch and replies of the wrong kind, then encrypted traffic.

#include <gtest/gtest.h>

#include <cctype>

#include "config/config_store.hpp"
#include "device_test_env.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "service_sim_rig.hpp"
#include "system_replies.hpp"

namespace tarvelin::miwear {
namespace {

using simwatch::SocketKind;
using test_util::ServiceSimRig;

// The cast to unsigned char comes first because toupper is defined only for EOF and values that
// fit an unsigned char; a plain char may be negative. The string is taken by value, so the
// caller's key keeps its case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Searches from the newest frame back, so the first match is the latest. The mask compares the low
// four bits of kind alone, and frames is a local copy, which keeps the iterators valid. With no
// data frame at all the result is a default Frame.
simwatch::Frame last_data_frame(const simwatch::SimWatch& watch) {
  const auto frames = watch.received_frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if ((it->kind & 0x0F) == simwatch::kData) return *it;
  }
  return {};
}

// Passed by the failure cases, where running out of time is an expected result. Each such case
// authenticates twice and so waits this long twice.
const AuthOptions kShortWait{std::chrono::milliseconds(300)};

TEST(AuthWithSimWatch, RightKeyInEitherCaseThenEncryptedTraffic) {
  for (SocketKind kind : {SocketKind::SeqPacket, SocketKind::Stream}) {
    for (const std::string& key : {std::string(test_util::kSimAuthKey), upper(test_util::kSimAuthKey)}) {
      // Each of the four rounds (two socket kinds, two spellings of the key) starts from a reset
      // configuration and a new rig, so keys stored by one round cannot satisfy the checks of the
      // next.
      test_util::reset_device_config();
      ServiceSimRig rig(kind);
      ASSERT_TRUE(rig.connect().ok());
      auto authed = rig.authenticate(key);
      ASSERT_TRUE(authed.ok()) << authed.error().full_text();
      EXPECT_TRUE(rig.auth().authenticated()) << key;
      EXPECT_TRUE(rig.auth().errors().empty());
      const auto info = rig.auth().app_info();
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->f1, 0);
      EXPECT_EQ(info->f3, "Tarvelin");
      EXPECT_EQ(info->f4, 0xFFFFFFFFU);
      EXPECT_FALSE(info->f2 || info->f5 || info->f6);

      const MiWearState state = async::block_on(rig.service().state());
      ASSERT_TRUE(state.sec_keys.has_value());
      // enc is compared with enc and dec with dec, without swapping: the rig reports its keys from
      // the same point of view as the device state.
      EXPECT_EQ(state.sec_keys->enc_key, rig.auth().keys()->enc_key);
      EXPECT_EQ(state.sec_keys->dec_key, rig.auth().keys()->dec_key);
      EXPECT_EQ(state.sec_keys->enc_nonce, rig.auth().keys()->enc_nonce);
      EXPECT_EQ(state.sec_keys->dec_nonce, rig.auth().keys()->dec_nonce);
      // The stored device has to equal the whole live state, so authentication must save the keys
      // as well as hold them in memory.
      EXPECT_EQ(config_snapshot().current_device, state);

      // Both directions now use the keys: the watch decrypts the request and encrypts its reply.
      const pb::WatchPacket status_request = miwear::system::make_status_request();
      auto status = async::block_on(rig.service().request_proto(status_request, std::chrono::seconds(2)));
      ASSERT_TRUE(status.ok()) << status.error().full_text();
      EXPECT_NE(test_util::status_in(*status), nullptr);
      // The reply has already been awaited, so the newest data frame the watch received belongs to
      // this request. at() throws on a payload shorter than two bytes instead of reading past it.
      EXPECT_EQ(last_data_frame(rig.link().watch()).payload.at(1), 2) << "sent encrypted";

      EXPECT_EQ(rig.authenticate(key).error().full_text(), "The device has been authenticated");
      // Still one: the refused second attempt sent no finish request to the watch.
      EXPECT_EQ(rig.auth().finish_requests(), 1u);
    }
  }
}

TEST(AuthWithSimWatch, WrongKeySendsNoFinish) {
  test_util::reset_device_config();
  ServiceSimRig rig(SocketKind::SeqPacket);
  ASSERT_TRUE(rig.connect().ok());
  EXPECT_EQ(rig.authenticate("00000000000000000000000000000000").error().full_text(),
            "Auth HMAC mismatch - wrong auth key?");
  // The mismatch is noticed after the start reply and before the finish step, so the watch never
  // sees a finish request.
  EXPECT_EQ(rig.auth().finish_requests(), 0u);
  EXPECT_FALSE(async::block_on(rig.service().state()).sec_keys.has_value());
  EXPECT_FALSE(config_snapshot().current_device->sec_keys.has_value());
  // The right key still works on the same connection.
  EXPECT_TRUE(rig.authenticate().ok());
}

TEST(AuthWithSimWatch, FailuresOfTheWatchsSide) {
  struct Case {
    const char* what;
    simwatch::SimAuthOptions options;
    simwatch::FaultScript script;
    const char* text;
    std::size_t finish_requests;
  };
  simwatch::FaultScript silent;
  silent.silent_after = 0;
  // The last column tells how far the exchange got: 0 when it broke at the start reply, 1 when the
  // watch had already received the finish request.
  const Case cases[] = {
      {"silent watch", {}, silent, "deadline has elapsed", 0},
      {"start reply on another channel",
       {simwatch::SimStartReply::NotProtobuf, {}},
       {},
       "Packet type error",
       0},
      {"start reply of another type",
       {simwatch::SimStartReply::WrongType, {}},
       {},
       "Auth reply has packet type 2, expected 1",
       0},
      {"finish never answered", {{}, simwatch::SimFinishReply::Silent}, {}, "deadline has elapsed", 1},
      {"finish answered by another service",
       {{}, simwatch::SimFinishReply::OtherService},
       {},
       "Account field was not present in the received protobuf.",
       1},
  };
  for (const auto& c : cases) {
    test_util::reset_device_config();
    ServiceSimRig rig(SocketKind::SeqPacket, c.options, c.script);
    ASSERT_TRUE(rig.connect().ok()) << c.what;
    auto r = rig.authenticate(test_util::kSimAuthKey, kShortWait);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().full_text(), c.text) << c.what;
    EXPECT_EQ(rig.auth().finish_requests(), c.finish_requests) << c.what;
    // Keys must not appear in the state even when the failure came after the finish request, as in
    // the last two cases.
    EXPECT_FALSE(async::block_on(rig.service().state()).sec_keys.has_value()) << c.what;
    // Nothing stands in the way of another attempt.
    EXPECT_EQ(rig.authenticate(test_util::kSimAuthKey, kShortWait).error().full_text(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace tarvelin::miwear
