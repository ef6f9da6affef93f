// start_auth over a device whose replies the test computes: the checks of both replies, where the keys
// end up (state, configuration, nowhere after a failure) and what the log never shows.

#include <gtest/gtest.h>

#include "config/config_store.hpp"
#include "core/helpers_log_capture.hpp"
#include "device_test_env.hpp"
#include "fake_service_device.hpp"
#include "hex_util.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/auth/start_auth.hpp"
#include "miwear/device/service_packet.hpp"
#include "simwatch/sim_auth.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::FakeServiceDevice;

// Runs start_auth against a fake device whose requests are answered by WatchSide, which derives
// the watch's keys from the app nonce it finds in the start request. A full exchange is two
// requests: the start, answered with the watch's nonce and proof, and the finish, which carries
// the app's proof and its sealed information. Tests spoil a reply or change the watch's key, then
// look at the error text, the number of requests sent and the stored state. The app nonce is known
// only once the start has been answered, so expected keys are computed after the run.
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

const Bytes kWatchNonce(16, 0x5C);

// The watch's answers, worked out with the simulator's own derivation.
struct WatchSide {
  // The key the watch believes in. Setting it to something other than the app's key plays the
  // wrong-key case.
  std::string key_hex = kKey;
  // Alters an otherwise correct start reply, whereas finish replaces the whole finish reply. Left
  // empty, both give the successful answers.
  std::function<void(pb::WatchPacket&)> spoil_start;
  std::function<Result<ReceivedData>()> finish;
  // Kept from the latest start request, so a test can repeat the derivation afterwards.
  Bytes app_nonce;

  // Id 27 is the finish request. Any other request is taken for a start and must carry member 30
  // inside member 3.
  Result<ReceivedData> answer(const pb::WatchPacket& request) {
    if (request.id == 27) {
      if (finish) return finish();
      pb::WatchPacket p = miwear::make_packet(1, 27);
      auto& r = pb::emplace<33>(pb::emplace<3>(p.payload).packet);
      r.f1 = true;
      // This number comes back in the log line "Auth Finished: 7".
      r.f2 = 7;
      return ReceivedData(ReceivedPb{p});
    }
    app_nonce = pb::get_if<30>(pb::get_if<3>(request.payload)->packet)->f1;
    const auto keys = simwatch::sim_derive_keys(test_util::hex(key_hex), app_nonce, kWatchNonce);
    pb::WatchPacket p = miwear::make_packet(1, 26);
    auto& r = pb::emplace<31>(pb::emplace<3>(p.payload).packet);
    r.f1 = kWatchNonce;
    // Made with dec_key over watch nonce then app nonce, the same composition the app computes to
    // check it.
    r.f2 = simwatch::sim_hmac_sha256(keys.dec_key, test_util::concat({kWatchNonce, app_nonce}));
    // Runs last, after the proof is computed, so a changed nonce or proof is not covered up by a
    // fresh calculation.
    if (spoil_start) spoil_start(p);
    return ReceivedData(ReceivedPb{p});
  }
};

class AuthFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is shared by the tests in this process, so entries left by an earlier one
    // would show up in the checks on current_device and paired_devices.
    test_util::reset_device_config();
    device.state_record.name = "Band";
    device.state_record.addr = "unix:/band";
    // Reads watch at the time of each request, so a test can still change it after SetUp.
    device.answer_request = [this](const pb::WatchPacket& p) { return watch.answer(p); };
  }
  // Blocks until the whole exchange has ended, so device, watch and configuration can be read
  // right after it.
  Result<void> run(std::string key = kKey) { return async::block_on(start_auth(device, std::move(key))); }
  std::size_t finish_requests() const {
    std::size_t n = 0;
    for (const auto& r : device.requests) n += r.id == 27;
    return n;
  }
  FakeServiceDevice device;
  WatchSide watch;
};

TEST_F(AuthFlowTest, RightKeyStoresTheWatchsKeysAndLogsNoSecret) {
  // Must exist before run(), or the lines logged during the exchange would be missed.
  testing::LogCapture logs;
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(device.state_record.sec_keys.has_value());
  const auto expected = simwatch::sim_derive_keys(test_util::hex(kKey), watch.app_nonce, kWatchNonce);
  EXPECT_EQ(device.state_record.sec_keys->enc_key, expected.enc_key);
  EXPECT_EQ(device.state_record.sec_keys->dec_key, expected.dec_key);
  EXPECT_EQ(device.state_record.authkey, kKey);
  EXPECT_TRUE(logs.has(log::Level::Info, "[MiWearDevice.Auth] do_auth get app_verify ret."));
  EXPECT_TRUE(logs.has(log::Level::Info, "[MiWearDevice.Auth] Auth Finished: 7"));
  EXPECT_TRUE(logs.has(log::Level::Info, "[MiWearDevice.Auth] Auth Ok"));
  EXPECT_FALSE(logs.mentions(kKey));
  EXPECT_FALSE(logs.mentions(test_util::to_hex(expected.enc_key)));

  // The finish request carries the app's proof and the sealed app information.
  ASSERT_EQ(device.requests.size(), 2u);
  const auto* finish = pb::get_if<32>(pb::get_if<3>(device.requests[1].payload)->packet);
  ASSERT_NE(finish, nullptr);
  // The app's proof uses the other key and the other nonce order than the watch's.
  EXPECT_EQ(finish->f1,
            simwatch::sim_hmac_sha256(expected.enc_key, test_util::concat({watch.app_nonce, kWatchNonce})));
  const auto info = simwatch::sim_ccm_open(
      expected.enc_key, test_util::concat({expected.enc_nonce, Bytes(8, 0)}), {}, finish->f2, 4);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, test_util::hex("08 00 1A 08 54 61 72 76 65 6C 69 6E 20 FF FF FF FF 0F"));
}

TEST_F(AuthFlowTest, SuccessGoesToCurrentDeviceAndPairedEntriesOfTheSameName) {
  // One entry shares only the name with the device and the other only the address, which shows
  // that the name decides. The first is replaced as a whole, including its address and its "old"
  // key, and the second stays as it was.
  MiWearState same_name_other_addr{"Band", "unix:/elsewhere", "old", {}, 244, std::nullopt, 800, ""};
  MiWearState same_addr_other_name{"Other", "unix:/band", "kept", {}, 244, std::nullopt, 800, ""};
  update_config([&](AppConfig& c) { c.paired_devices = {same_name_other_addr, same_addr_other_name}; });
  ASSERT_TRUE(run().ok());
  const AppConfig config = config_snapshot();
  ASSERT_TRUE(config.current_device.has_value());
  EXPECT_EQ(*config.current_device, device.state_record);
  ASSERT_EQ(config.paired_devices.size(), 2u);
  EXPECT_EQ(config.paired_devices[0], device.state_record);
  EXPECT_EQ(config.paired_devices[1], same_addr_other_name);
}

TEST_F(AuthFlowTest, AFailureLeavesTheConfigurationAlone) {
  // The watch derives from another key, so its proof does not match and the run ends at the start
  // reply.
  watch.key_hex = "ffeeddccbbaa99887766554433221100";
  ASSERT_FALSE(run().ok());
  EXPECT_FALSE(config_snapshot().current_device.has_value());
}

TEST_F(AuthFlowTest, UpperCaseKeyAuthenticatesLikeLowerCase) {
  // The watch keeps the lower-case text. Both spellings parse to the same 16 bytes, so the derived
  // keys agree.
  ASSERT_TRUE(run("00112233445566778899AABBCCDDEEFF").ok());
  EXPECT_TRUE(device.state_record.sec_keys.has_value());
}

TEST_F(AuthFlowTest, StartReplyFailuresSendNoFinishAndStoreNoKeys) {
  const auto payload_change = [](auto change) { return std::function<void(pb::WatchPacket&)>(change); };
  struct Case {
    const char* what;
    std::function<void(pb::WatchPacket&)> spoil;
    const char* text;
  };
  // The cases go from the outside in: packet type, service, member, lengths, then the proof
  // itself. Each reply is right up to the point it spoils, so the expected text shows which check
  // stopped it.
  const Case cases[] = {
      {"another packet type", payload_change([](pb::WatchPacket& p) { p.type = 2; }),
       "Auth reply has packet type 2, expected 1"},
      {"no payload", payload_change([](pb::WatchPacket& p) { p.payload = {}; }),
       "Account field was not present in the received protobuf."},
      {"another service", payload_change([](pb::WatchPacket& p) { pb::emplace<4>(p.payload); }),
       "Account field was not present in the received protobuf."},
      {"no member", payload_change([](pb::WatchPacket& p) { pb::emplace<3>(p.payload); }),
       "Auth device verify field was not present in the received protobuf."},
      {"another member",
       payload_change([](pb::WatchPacket& p) { pb::emplace<33>(pb::emplace<3>(p.payload).packet); }),
       "Auth device verify field was not present in the received protobuf."},
      {"short nonce", payload_change([](pb::WatchPacket& p) {
         // Leaves 15 of the 16 nonce bytes.
         pb::get_if<31>(pb::get_if<3>(p.payload)->packet)->f1.pop_back();
       }),
       "nonce/hmac length mismatch"},
      {"short proof", payload_change([](pb::WatchPacket& p) {
         pb::get_if<31>(pb::get_if<3>(p.payload)->packet)->f2.resize(31);
       }),
       "nonce/hmac length mismatch"},
      {"flipped proof", payload_change([](pb::WatchPacket& p) {
         // Flips one bit in the last of the 32 proof bytes. The lengths stay right, so the reply
         // gets as far as the comparison, and a comparison that skipped the end would accept it.
         pb::get_if<31>(pb::get_if<3>(p.payload)->packet)->f2[31] ^= 1;
       }),
       "Auth HMAC mismatch - wrong auth key?"},
  };
  for (const auto& c : cases) {
    // A new device and watch for each case, so no key or request count carries over from the one
    // before.
    FakeServiceDevice d;
    WatchSide w;
    w.spoil_start = c.spoil;
    d.answer_request = [&w](const pb::WatchPacket& p) { return w.answer(p); };
    auto r = async::block_on(start_auth(d, kKey));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().full_text(), c.text) << c.what;
    EXPECT_EQ(d.requests.size(), 1u) << c.what << ": no finish request";
    EXPECT_FALSE(d.state_record.sec_keys.has_value()) << c.what;
  }
}

TEST_F(AuthFlowTest, StartReplyOfAnotherChannelIsAPacketTypeError) {
  device.answer_request = [](const pb::WatchPacket&) {
    return Result<ReceivedData>(ReceivedData(ReceivedMass{Bytes{1, 2}}));
  };
  EXPECT_EQ(run().error().full_text(), "Packet type error");
  EXPECT_EQ(device.requests.size(), 1u);
}

TEST_F(AuthFlowTest, WrongKeyIsAMismatchAndSendsNoFinish) {
  watch.key_hex = "ffeeddccbbaa99887766554433221100";
  EXPECT_EQ(run().error().full_text(), "Auth HMAC mismatch - wrong auth key?");
  EXPECT_EQ(finish_requests(), 0u);
  EXPECT_FALSE(device.state_record.sec_keys.has_value());
  // The key text stays in the state after a mismatch, while the session keys do not.
  EXPECT_EQ(device.state_record.authkey, kKey);
}

TEST_F(AuthFlowTest, MalformedKeysSendNothing) {
  // Lengths 0, 4 and 34 are wrong, and the third key has 32 characters but ends in "z". No answer
  // is set on the device, since the key is to be refused before any request.
  for (const char* key :
       {"", "0011", "00112233445566778899aabbccddeefz", "00112233445566778899aabbccddeeff00"}) {
    FakeServiceDevice d;
    auto r = async::block_on(start_auth(d, key));
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().full_text(), "The auth key must be 32 hexadecimal digits") << key;
    EXPECT_TRUE(d.requests.empty()) << key;
  }
}

TEST_F(AuthFlowTest, AFailedFinishTakesTheKeysBackSoARetryRuns) {
  // Three finish replies with one thing wrong in each: the right type with another service, the
  // right service with another member, and the right content under packet type 4.
  pb::WatchPacket other_service = miwear::make_packet(1, 27);
  pb::emplace<17>(pb::emplace<4>(other_service.payload).packet);
  pb::WatchPacket other_member = miwear::make_packet(1, 27);
  pb::emplace<31>(pb::emplace<3>(other_member.payload).packet);
  pb::WatchPacket wrong_type = miwear::make_packet(4, 27);
  pb::emplace<33>(pb::emplace<3>(wrong_type.payload).packet);
  struct Case {
    Result<ReceivedData> reply;
    const char* text;
  };
  const Case cases[] = {
      {CoreError::message("deadline has elapsed"), "deadline has elapsed"},
      {ReceivedData(ReceivedMass{Bytes{9}}), "Packet type error"},
      {ReceivedData(ReceivedPb{other_service}), "Account field was not present in the received protobuf."},
      {ReceivedData(ReceivedPb{other_member}),
       "Auth finish response was not present in the received protobuf."},
      {ReceivedData(ReceivedPb{wrong_type}), "Auth reply has packet type 4, expected 1"},
  };
  for (const auto& c : cases) {
    FakeServiceDevice d;
    WatchSide w;
    w.finish = [&c] { return c.reply; };
    d.answer_request = [&w](const pb::WatchPacket& p) { return w.answer(p); };
    auto r = async::block_on(start_auth(d, kKey));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full_text(), c.text);
    // The start reply was good in all these cases, so only the finish failed, and no session keys
    // may remain after it.
    EXPECT_FALSE(d.state_record.sec_keys.has_value()) << c.text;
    // The retry is not refused as "already authenticated" and succeeds.
    w.finish = nullptr;
    // With finish empty again, the watch gives its normal answer. The retry begins with a new
    // start request, so the keys are derived anew.
    EXPECT_TRUE(async::block_on(start_auth(d, kKey)).ok()) << c.text;
    EXPECT_TRUE(d.state_record.sec_keys.has_value()) << c.text;
  }
}

TEST_F(AuthFlowTest, ASecondAuthenticationIsRefusedAndSendsNothing) {
  ASSERT_TRUE(run().ok());
  // A copy taken before the second attempt. That attempt uses a different but well-formed key, so
  // the refusal cannot come from the key's format, and a replaced key would show in the
  // comparisons below.
  const auto keys = device.state_record.sec_keys;
  const std::size_t sent = device.requests.size();
  EXPECT_EQ(run("ffeeddccbbaa99887766554433221100").error().full_text(), "The device has been authenticated");
  EXPECT_EQ(device.requests.size(), sent);
  EXPECT_EQ(device.state_record.sec_keys, keys);
  EXPECT_EQ(device.state_record.authkey, kKey);
}

}  // namespace
}  // namespace tarvelin::miwear
