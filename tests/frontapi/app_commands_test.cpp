/*
 * Checks the configuration, device, log and build-stamp commands by their exact answers. The
 * fixture writes a config.json under a temporary home and loads a ConfigStore from it, then gives
 * the real command table a pointer to that store. Each call goes through a fresh AnswerLog and
 * comes back as text, which the tests compare directly or parse as JSON. Changes are checked in
 * what app_get_config answers and, for most of them, in the file on disk, because the store
 * answers from memory and a save can fail on its own. The build-stamp test calls its command
 * function directly, without store or dispatcher.
 */
#include "frontapi/app_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"
#include "frontapi/answer_log.hpp"
#include "frontapi/build_info.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/dispatcher.hpp"

namespace tarvelin::frontapi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// A stored device with link keys, as config.json holds it after an authentication.
Json stored_device(const std::string& addr, const std::string& name) {
  // nlohmann makes an object of a brace list when every element is a pair starting with a string,
  // so `{201, 202}` stays an array while the list around it becomes the sec_keys object. The
  // numbers are distinct so that a test can look for one of them in an answer.
  return Json{
      {"name", name},
      {"addr", addr},
      {"authkey", "0123456789abcdef0123456789abcdef"},
      {"bleservice",
       {{"recv", "00000000-0000-0000-0000-000000000001"}, {"sent", "00000000-0000-0000-0000-000000000002"}}},
      {"max_frame_size", 244},
      {"sec_keys",
       {{"enc_key", {201, 202}}, {"dec_key", {203, 204}}, {"enc_nonce", {205}}, {"dec_nonce", {206}}}},
      {"network_mtu", 800},
      {"codename", "o66"}};
}

// The real command table over a configuration store of its own, loaded from a temporary home.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // All five directories lie under home_, so no test reads or writes the configuration of the
    // user who runs it.
    paths_ = *AppPaths::from_env_map({{"HOME", (home_ / "home").string()},
                                      {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                      {"XDG_DATA_HOME", (home_ / "data").string()},
                                      {"XDG_STATE_HOME", (home_ / "state").string()},
                                      {"XDG_CACHE_HOME", (home_ / "cache").string()}});
    // An ofstream creates a file but not its folder, so the folder has to exist before config.json
    // is written.
    std::filesystem::create_directories(paths_.config_dir);
    // The current device repeats the first paired one as a separate copy, which lets tests show
    // that a change to one leaves the other alone.
    Json file = {
        {"connect_type", "BLE"},
        {"current_device", stored_device("AA:BB:CC:DD:EE:01", "Band 9")},
        {"paired_devices",
         {stored_device("AA:BB:CC:DD:EE:01", "Band 9"), stored_device("AA:BB:CC:DD:EE:02", "Watch S3")}}};
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before load reads it.
    std::ofstream(config_file()) << file.dump(2);
    ASSERT_TRUE(store_.load(paths_).ok());
    // The context keeps the address of store_. As dispatcher_ is declared after store_, the
    // fixture lets go of its dispatcher before the store is destroyed.
    dispatcher_ = Dispatcher::create(command_table(), CommandContext{.config = &store_, .channels = nullptr});
  }

  // Sync commands answer before dispatch returns.
  std::string call(const std::string& command, const Json& args) {
    // The responder keeps a pointer to this local log, so `call` fits only commands that answer
    // before dispatch returns; a later answer would reach a destroyed object.
    testing::AnswerLog log;
    dispatcher_->dispatch(command, args.dump(), log.responder());
    auto texts = log.texts();
    // No answer or a second one turns into text such as "answers: 0", which then fails the
    // caller's comparison with the count in view.
    return texts.size() == 1 ? texts[0] : "answers: " + std::to_string(texts.size());
  }
  // Drops the three characters of "ok " and parses the rest. The expectation doesn't stop the
  // function: an "error ..." answer leaves text that is no JSON, and parsing without exceptions
  // gives a discarded value that the caller's comparison rejects.
  Json answer_json(const std::string& command, const Json& args) {
    std::string text = call(command, args);
    EXPECT_THAT(text, StartsWith("ok "));
    return Json::parse(text.substr(3), nullptr, false);
  }

  std::filesystem::path config_file() const { return paths_.config_dir / "config.json"; }
  // Reads the file afresh on each call, so it shows what the last save left there. A file that
  // can't be read gives an empty text and so a discarded value, not an exception.
  Json file_json() const {
    std::ifstream in(config_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str(), nullptr, false);
  }

  ::tarvelin::testing::TempDir home_;
  AppPaths paths_;
  // Members are built in the order of declaration, so the cell has to stand before the store that
  // is constructed from it.
  SetOnce<std::filesystem::path> path_cell_{"CONFIG_PATH"};
  ConfigStore store_{path_cell_};
  std::shared_ptr<const Dispatcher> dispatcher_;
};

// The order counts too: the keys are compared as a vector, and ordered_json keeps them as they
// stand in the answer.
const std::vector<std::string> kConfigKeys = {
    "connect_type",      "fragments_send_delay", "official_community_provider_cdn",
    "plugin_dir",        "disabled_plugins",     "current_device",
    "paired_devices",    "plugin_configs",       "auto_install",
    "disable_auto_clean", "allow_local_destinations", "mass_send_window"};
// These are the keys of stored_device without sec_keys, which the file has between max_frame_size
// and network_mtu.
const std::vector<std::string> kDeviceAnswerKeys = {"name",           "addr",        "authkey", "bleservice",
                                                    "max_frame_size", "network_mtu", "codename"};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(ConfigCommands, GetConfigAnswersEveryKeyAndKeepsLinkKeysInTheCore) {
  // The raw text is kept instead of using answer_json because the last two checks search all of
  // it. The stored file names only three of the twelve expected keys; the other nine have to be
  // answered as well.
  std::string text = call("app_get_config", Json::object());
  Json answer = Json::parse(text.substr(3));
  EXPECT_EQ(keys_of(answer), kConfigKeys);
  EXPECT_EQ(answer["connect_type"], "BLE");
  EXPECT_EQ(keys_of(answer["current_device"]), kDeviceAnswerKeys);
  ASSERT_EQ(answer["paired_devices"].size(), 2u);
  for (const auto& device : answer["paired_devices"]) EXPECT_EQ(keys_of(device), kDeviceAnswerKeys);
  EXPECT_EQ(answer["current_device"]["authkey"], "0123456789abcdef0123456789abcdef");
  EXPECT_THAT(text, Not(HasSubstr("sec_keys")));
  // 201 is the first number of the stored enc_key. Looking for it as well as for the name would
  // catch key material answered under some other key.
  EXPECT_THAT(text, Not(HasSubstr("201")));
}

// Each row patches the stored configuration; `change` turns the answer before the patch into the expected
// answer after it, and the file holds the same (with its link keys).
TEST_F(ConfigCommands, WriteConfigMergesThePatchAndSavesIt) {
  // The rows build on each other, since the store isn't reset between them: after "arrays replace"
  // the paired list stays empty, and the codename set by "objects merge" is still there for the
  // check at the end.
  struct Row {
    const char* what;
    Json patch;
    std::function<void(Json&)> change;
  };
  const Row rows[] = {
      {"one key", {{"auto_install", false}}, [](Json& c) { c["auto_install"] = false; }},
      {"objects merge",
       {{"current_device", {{"codename", "n66"}}}},
       [](Json& c) { c["current_device"]["codename"] = "n66"; }},
      {"arrays replace",
       {{"paired_devices", Json::array()}},
       [](Json& c) { c["paired_devices"] = Json::array(); }},
      {"unknown keys are ignored",
       {{"no_such_key", 1}, {"fragments_send_delay", 20}},
       [](Json& c) { c["fragments_send_delay"] = 20; }},
      {"plugin_dir stays",
       {{"plugin_dir", "/elsewhere"}, {"official_community_provider_cdn", "raw"}},
       [](Json& c) { c["official_community_provider_cdn"] = "raw"; }},
  };
  for (const auto& row : rows) {
    // Expected is the whole current answer with one edit, so a patch that also touched some other
    // key would fail the comparison.
    Json expected = answer_json("app_get_config", Json::object());
    row.change(expected);
    EXPECT_EQ(answer_json("app_write_config", {{"patch", row.patch}}), expected) << row.what;
    // The write already answered the new configuration; reading it again shows that the store kept
    // it.
    EXPECT_EQ(answer_json("app_get_config", Json::object()), expected) << row.what;
    // The file also holds sec_keys, which answers leave out, so it can't be compared as a whole
    // and single keys are checked instead.
    Json file = file_json();
    EXPECT_EQ(file["auto_install"], expected["auto_install"]) << row.what;
    EXPECT_EQ(file["paired_devices"].size(), expected["paired_devices"].size()) << row.what;
    EXPECT_EQ(file["plugin_dir"], expected["plugin_dir"]) << row.what;
  }
  // The link keys had to survive the merge into current_device, though no answer ever showed them
  // to the front end.
  EXPECT_EQ(file_json()["current_device"]["sec_keys"]["enc_key"], Json({201, 202}));
  EXPECT_EQ(file_json()["current_device"]["codename"], "n66");
}

TEST_F(ConfigCommands, RefusedPatchesChangeNothing) {
  const Json before = answer_json("app_get_config", Json::object());
  const Json file_before = file_json();
  // One patch for each kind of refusal: a name outside the known connect types, a string for a
  // number, null for a boolean, and a wrong type inside a device of the list.
  for (const Json& patch : {Json{{"connect_type", "USB"}}, Json{{"fragments_send_delay", "5"}},
                            Json{{"auto_install", nullptr}}, Json{{"paired_devices", {{{"addr", 5}}}}}}) {
    EXPECT_THAT(call("app_write_config", {{"patch", patch}}), StartsWith("error invalid config patch: "))
        << patch.dump();
  }
  // A patch that is no object already fails when the argument is read, so the text names the
  // argument and the command and lacks the "invalid config patch" prefix.
  EXPECT_EQ(
      call("app_write_config", {{"patch", "auto_install"}}),
      "error invalid args `patch` for command `app_write_config`: invalid type: string, expected a JSON "
      "object");
  EXPECT_EQ(answer_json("app_get_config", Json::object()), before);
  EXPECT_EQ(file_json(), file_before);
}

TEST_F(ConfigCommands, AFailedSaveIsLoggedAndTheChangeStillAnswered) {
  // With a regular file in the folder's place, config.json can't be opened by any user; taking
  // away write permission would not stop a test run as root.
  std::filesystem::remove_all(paths_.config_dir);
  std::ofstream(paths_.config_dir) << "a file where the folder was";
  ::tarvelin::testing::LogCapture log;
  EXPECT_EQ(answer_json("app_write_config", {{"patch", {{"auto_install", false}}}})["auto_install"], false);
  EXPECT_TRUE(log.has(log::Level::Error, "failed to save config: ", "app_lib::config"));
  // The new value stays in memory after the failed save, so the store and the disk differ from
  // here on.
  EXPECT_EQ(answer_json("app_get_config", Json::object())["auto_install"], false);
}

TEST_F(ConfigCommands, AddNewDeviceUpdatesTheKeyOfAKnownAddressOrAppendsARecord) {
  const Json current_before = answer_json("app_get_config", Json::object())["current_device"];
  EXPECT_EQ(call("add_new_device", {{"name", "Renamed"}, {"addr", "AA:BB:CC:DD:EE:01"}, {"authkey", "k2"}}),
            "ok null");
  EXPECT_EQ(call("add_new_device", {{"name", "Band 8"}, {"addr", "AA:BB:CC:DD:EE:03"}, {"authkey", "k3"}}),
            "ok null");
  // This call finds the record appended by the one before: the list stays at three, two stored and
  // one new, and the key goes from k3 to k4.
  EXPECT_EQ(call("add_new_device", {{"name", "Band 8"}, {"addr", "AA:BB:CC:DD:EE:03"}, {"authkey", "k4"}}),
            "ok null");

  Json config = answer_json("app_get_config", Json::object());
  const Json& paired = config["paired_devices"];
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_EQ(paired[0]["name"], "Band 9");  // only the key changes
  EXPECT_EQ(paired[0]["authkey"], "k2");
  EXPECT_EQ(paired[0]["codename"], "o66");
  // Shows what a fresh record gets for all that the call didn't give: zero UUIDs, frame size 0,
  // network_mtu 800 and an empty codename. Comparing ordered_json objects also compares the order
  // of their keys.
  EXPECT_EQ(paired[2], Json::parse(R"({"name":"Band 8","addr":"AA:BB:CC:DD:EE:03","authkey":"k4",
      "bleservice":{"recv":"00000000-0000-0000-0000-000000000000","sent":"00000000-0000-0000-0000-000000000000"},
      "max_frame_size":0,"network_mtu":800,"codename":""})"));
  // The current device has the address of the first call, yet keeps its old key: only the paired
  // list is updated.
  EXPECT_EQ(config["current_device"], current_before);
  EXPECT_EQ(file_json()["paired_devices"][0]["sec_keys"]["enc_key"], Json({201, 202}));
  // On a non-const value operator[] inserts null for an absent key, so this holds whether the file
  // has a null there or no such key.
  EXPECT_EQ(file_json()["paired_devices"][2]["sec_keys"], nullptr);
  EXPECT_EQ(file_json()["paired_devices"][2]["authkey"], "k4");
}

TEST_F(ConfigCommands, FrontEndLinesAreLoggedAtTheirLevelWithThePrefix) {
  struct Row {
    const char* level;
    std::optional<log::Level> logged;
  };
  // Level names match in lower case only. The other three rows are still answered with null and
  // just log nothing, so the front end sees no error.
  const Row rows[] = {{"info", log::Level::Info}, {"warn", log::Level::Warn}, {"error", log::Level::Error},
                      {"INFO", std::nullopt},     {"debug", std::nullopt},    {"", std::nullopt}};
  for (const auto& row : rows) {
    ::tarvelin::testing::LogCapture log;
    const std::string message = std::string("page opened at ") + row.level;
    EXPECT_EQ(call("frontend_log", {{"level", row.level}, {"message", message}}), "ok null");
    // Only lines with the prefix are counted, so other lines captured during the call don't
    // disturb the result.
    std::size_t front_end_lines = 0;
    for (const auto& line : log.lines()) front_end_lines += line.text.find("[FrontEnd]") != std::string::npos;
    EXPECT_EQ(front_end_lines, row.logged ? 1u : 0u) << row.level;
    if (row.logged) {
      EXPECT_TRUE(log.has(*row.logged, "[FrontEnd] " + message, "app_lib::frontapi")) << row.level;
    }
  }
}

TEST_F(ConfigCommands, ArgumentsAreReadInOrderAndTheFirstFailureAnswers) {
  // Both arguments are at fault here, level absent and message a number. The answer names level,
  // which shows that it is read first.
  EXPECT_EQ(call("frontend_log", {{"message", 5}}), "error command frontend_log missing required key level");
  EXPECT_EQ(
      call("frontend_log", {{"level", "info"}, {"message", 5}}),
      "error invalid args `message` for command `frontend_log`: invalid type: integer, expected a string");
  EXPECT_EQ(call("add_new_device", {{"name", "n"}, {"addr", "a"}}),
            "error command add_new_device missing required key authkey");
  // The refused add_new_device call left the two stored devices as they were.
  EXPECT_EQ(answer_json("app_get_config", Json::object())["paired_devices"].size(), 2u);
}

TEST(BuildInfo, AnswersTheStampOfThisBuild) {
  CommandContext ctx{.config = nullptr, .accounts = nullptr, .channels = nullptr};
  // The arguments are built by hand with no channel sender, and the context is all null, so the
  // command has to answer from the build stamp alone.
  CommandCall call{ctx, Args("get_build_info", "{}", nullptr)};
  auto answer = get_build_info_command(call);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(keys_of(*answer),
            (std::vector<std::string>{"GIT_COMMIT_HASH", "BUILD_TIME", "BUILD_USER", "VERSION"}));
  EXPECT_EQ((*answer)["VERSION"], "1.0.0");
  const std::string hash = (*answer)["GIT_COMMIT_HASH"];
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{40}"))) << hash;
  const std::string time = (*answer)["BUILD_TIME"];
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)"))) << time;
  EXPECT_FALSE(std::string((*answer)["BUILD_USER"]).empty());
  // Forty zeros match the pattern above but name no commit, so git is asked only about other
  // hashes.
  if (hash != std::string(40, '0')) {
    // `^{commit}` makes git resolve the name to a commit, and `cat-file -e` reports by exit status
    // alone whether the object exists, so 0 is the passing result.
    const std::string check =
        "git -C '" TARVELIN_SOURCE_DIR "' cat-file -e " + hash + "^{commit} 2>/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << hash << " is no commit of this tree";
  }
}

}  // namespace
}  // namespace tarvelin::frontapi
