// get_login_mi_account and get_mi_device_list through tarvelin-invoke against the fake account service and
// cloud on 127.0.0.1: the answers' shapes, the texts the front end relies on, and no secret in the logs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "device_rig.hpp"
#include "providers/fake_mi_cloud.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;
using testing::FakeMiCloud;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Both values are distinctive enough that finding one in a log or a file means it was written
// there, not that other text happened to match.
constexpr const char* kPassword = "correct-horse-42";
constexpr const char* kEncryptKey = "a1f21ceeaab95adb242958711c60b9f0";

class MiAccountCommands : public ::testing::Test {
 protected:
  // The initialiser reads the folder's path and the fake server's origin, so home_ and cloud_ must
  // be declared before rig_. The no_proxy entry keeps requests to the loopback address from going
  // through a proxy set in the environment.
  MiAccountCommands()
      : rig_(home_.path(), {"TARVELIN_INVOKE_SERVICE_BASE=" + cloud_.server.origin(), "no_proxy=127.0.0.1"}) {
  }

  // Everything the rig wrote to its standard error and its log folder.
  std::string logs() const {
    // The result is one string, so a single search covers every file. A file that cannot be opened
    // adds nothing, while a missing "state" folder makes the directory iterator throw and fails
    // the test.
    std::string all;
    auto append = [&](const std::filesystem::path& p) {
      std::ifstream in(p, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    append(home_ / "err");
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_ / "state")) {
      if (e.is_regular_file()) append(e.path());
    }
    return all;
  }

  static Json login_args() {
    return {{"username", "ann@example.org"}, {"password", kPassword}, {"ua", "UA/1"}};
  }

  ::tarvelin::testing::TempDir home_;
  FakeMiCloud cloud_;
  InteractiveRig rig_;
};

TEST_F(MiAccountCommands, SignInAnswersTheTokenAndTheListKeepsTheDeviceKeysTheFrontEndNeeds) {
  FakeMiCloud::Script script;
  // The raw string is cut in two so that kEncryptKey can be joined in, which keeps the reply and
  // the later comparisons on the same value.
  script.list_plaintext =
      std::string(R"({"code":0,"message":"ok","result":{"list":[{"sid":"s","identifier":"i",
      "name":"Band 9","model":"m","status":1,"create_time":5,"update_time":6,"detail":{"beaconkey":"bk",
      "encrypt_key":")") +
      kEncryptKey + R"(","fw_ver":"1.2","irq_key":"ik","last_bind_time":"7",
      "mac":"AA:BB:CC:DD:EE:FF","phone_id":"p","sn":"sn-1","token":"dt"}}]}})";
  cloud_.set_script(script);

  // The answer object has either an "ok" or an "error" key. Asserting on "ok" first stops the test
  // with the whole answer printed, before a later step reads a token that is not there.
  Json token = rig_.call("get_login_mi_account", login_args());
  ASSERT_TRUE(token.contains("ok")) << token.dump();
  EXPECT_EQ(token["ok"], Json({{"ssecurity", FakeMiCloud::kSsecurity},
                               {"service_token", FakeMiCloud::kServiceToken},
                               {"c_user_id", FakeMiCloud::kUserId}}));

  // The token goes back exactly as the sign-in answered it, as the front end would send it, so
  // this also checks that the two commands agree on its shape.
  Json list = rig_.call("get_mi_device_list", {{"token", token["ok"]}, {"ua", "UA/1"}});
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  EXPECT_EQ(cloud_.seen_copy().list_error, "");
  EXPECT_EQ(list["ok"]["code"], 0);
  const Json& device = list["ok"]["result"]["list"][0];
  EXPECT_EQ(device["name"], "Band 9");
  // Comparing the whole key list catches an extra key as well as a missing one. The cloud sent
  // nine detail keys; beaconkey, irq_key and token are dropped, which leaves these six.
  std::vector<std::string> detail_keys;
  for (const auto& [key, value] : device["detail"].items()) detail_keys.push_back(key);
  EXPECT_EQ(detail_keys,
            (std::vector<std::string>{"encrypt_key", "fw_ver", "last_bind_time", "mac", "phone_id", "sn"}));
  EXPECT_EQ(device["detail"]["encrypt_key"], kEncryptKey);

  const std::string log = logs();
  // Finding this line shows that the logs were written and collected. Without it the searches for
  // secrets below would also pass on an empty string.
  EXPECT_THAT(log, HasSubstr("[MiAccount.DeviceList] got devices: 1"));
  for (const char* secret : {kPassword, FakeMiCloud::kServiceToken, FakeMiCloud::kSsecurity, kEncryptKey}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

// The settings page's device sync, step by step as the page sends it: sign in, list, and add each device
// that has a key; the configuration on disk then holds exactly those.
TEST_F(MiAccountCommands, TheDeviceSyncOfTheSettingsPageAddsTheKeyedDevices) {
  // The entries differ only in name, key and address, so the key alone decides which device gets
  // added.
  auto entry = [](const char* name, const std::string& key, const char* mac) {
    return Json({{"sid", "s"},
                 {"identifier", "i"},
                 {"name", name},
                 {"model", "m"},
                 {"status", 1},
                 {"create_time", 5},
                 {"update_time", 6},
                 {"detail",
                  {{"beaconkey", "bk"},
                   {"encrypt_key", key},
                   {"fw_ver", "1.2"},
                   {"irq_key", "ik"},
                   {"last_bind_time", "7"},
                   {"mac", mac},
                   {"phone_id", "p"},
                   {"sn", "sn-1"},
                   {"token", "dt"}}}});
  };
  FakeMiCloud::Script script;
  script.list_plaintext = Json({{"code", 0},
                                {"message", "ok"},
                                {"result",
                                 {{"list",
                                   {entry("Band 9", kEncryptKey, "AA:BB:CC:DD:EE:01"),
                                    entry("Keyless", "", "AA:BB:CC:DD:EE:02")}}}}})
                              .dump();
  cloud_.set_script(script);

  Json token = rig_.call("get_login_mi_account", login_args());
  ASSERT_TRUE(token.contains("ok")) << token.dump();
  Json list = rig_.call("get_mi_device_list", {{"token", token["ok"]}, {"ua", "UA/1"}});
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  // This loop plays the part of the settings page: the skipping of devices without a key happens
  // here, not in a command. "Keyless" has an empty key and is passed over, so add_new_device is
  // sent once, for "Band 9".
  for (const auto& entry : list["ok"]["result"]["list"]) {
    const std::string key = entry["detail"].value("encrypt_key", "");
    if (key.empty()) continue;
    Json added = rig_.call("add_new_device",
                           {{"name", entry["name"]}, {"addr", entry["detail"]["mac"]}, {"authkey", key}});
    EXPECT_EQ(added, Json({{"ok", nullptr}})) << added.dump();
  }

  std::ifstream in(home_ / "config" / "tarvelin" / "config.json");
  // With exceptions turned off, a missing or malformed file gives a discarded value instead of a
  // throw, and the is_object check then fails cleanly.
  const Json saved = Json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  ASSERT_EQ(saved["paired_devices"].size(), 1u) << saved.dump();
  EXPECT_EQ(saved["paired_devices"][0]["name"], "Band 9");
  EXPECT_EQ(saved["paired_devices"][0]["addr"], "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(saved["paired_devices"][0]["authkey"], kEncryptKey);
  // The sign-in's password never reaches the configuration.
  EXPECT_THAT(saved.dump(), Not(HasSubstr(kPassword)));
}

TEST_F(MiAccountCommands, FailuresReachTheFrontEndAsTheirTexts) {
  struct Row {
    const char* cmd;
    Json args;
    std::string auth_body;  // the form's answer, empty for the default
    std::string error;      // the answer starts with it
  };
  // This token lacks c_user_id, the third field of the one the sign-in answers, so the second row
  // must be refused for its token argument.
  Json short_token = {{"ssecurity", "s"}, {"service_token", "t"}};
  // The first three rows fail on their arguments and the last two on what the account service
  // replies. In the third row the token is an array of three strings, and the error names the
  // absent ua rather than the token. The last row's reply has code 0 but also a notificationUrl,
  // and the answer is an error that carries this address after "2-f-a=".
  const std::vector<Row> rows = {
      {"get_login_mi_account",
       {{"username", "ann"}, {"ua", "UA"}},
       "",
       "command get_login_mi_account missing required key password"},
      {"get_mi_device_list", {{"token", short_token}, {"ua", "UA"}}, "", "invalid args `token` for command"},
      {"get_mi_device_list",
       {{"token", Json::array({"s", "t", "u"})}},
       "",
       "command get_mi_device_list missing required key ua"},
      {"get_login_mi_account", login_args(),
       R"({"code":70016,"securityStatus":0,"result":"","location":"","pwd":0,"child":0})",
       "登录失败：用户名或密码错误"},
      {"get_login_mi_account", login_args(),
       R"({"code":0,"securityStatus":0,"result":"","location":"x","pwd":0,"child":0,"notificationUrl":"https://v.example/a"})",
       "2-f-a=https://v.example/a"},
  };
  for (const auto& row : rows) {
    // A new script for each row keeps one row's auth_body from leaking into the next.
    FakeMiCloud::Script script;
    if (!row.auth_body.empty()) script.auth_body = row.auth_body;
    cloud_.set_script(script);
    Json answer = rig_.call(row.cmd, row.args);
    ASSERT_TRUE(answer.contains("error")) << row.cmd << " " << answer.dump();
    // Only the beginning is compared, so a row can leave out the variable end of a message, as the
    // token row does after "for command".
    EXPECT_THAT(answer["error"].get<std::string>(), StartsWith(row.error)) << row.cmd;
    EXPECT_THAT(answer["error"].get<std::string>(), Not(HasSubstr(kPassword)));
  }
  // The rows that use login_args sent the password and failed, so this covers the error paths,
  // where arguments are easily logged along with the failure.
  EXPECT_THAT(logs(), Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace tarvelin::frontapi
