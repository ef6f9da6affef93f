/*
 * Sends account commands through the real command table as JSON text and compares the answers as
 * text. Each test has its own store in a temporary folder, loaded before the dispatcher that
 * points to it is created. Results are checked in up to three places: the answer, the store's
 * snapshot and the saved file, which is parsed afresh. This way a change that was answered but not
 * saved does not pass.
 */
#include "frontapi/account_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"
#include "frontapi/answer_log.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/dispatcher.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;

// The real command table over an account store of its own, loaded from a temporary folder.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither the file nor its config folder exists yet, so this load also shows that a first
    // start without saved accounts succeeds.
    ASSERT_TRUE(async::block_on(store_.load(file())).ok());
    dispatcher_ =
        Dispatcher::create(command_table(), CommandContext{.accounts = &store_, .channels = nullptr});
  }

  // Expects exactly one answer by the time dispatch returns. With none or several, the returned
  // text is a count such as "answers: 0", which matches no expected answer and so fails the
  // comparison.
  std::string call(const std::string& command, const Json& args) {
    testing::AnswerLog log;
    dispatcher_->dispatch(command, args.dump(), log.responder());
    auto texts = log.texts();
    return texts.size() == 1 ? texts[0] : "answers: " + std::to_string(texts.size());
  }
  std::filesystem::path file() const { return dir_ / "config" / "account.json"; }
  AccountMap stored_in_file() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    auto read = read_accounts_json(ss.str());
    // Unreadable content becomes a map with a single made-up key, so a lookup of a real provider
    // throws and fails the test instead of passing for an empty store.
    return read.ok() ? *read : AccountMap{{"unreadable", {}}};
  }

  ::tarvelin::testing::TempDir dir_;
  SetOnce<std::filesystem::path> path_{"ACCOUNTS_PATH"};
  // Declared after path_, which it is built from, and before dispatcher_, which holds a pointer to
  // it; members are destroyed in reverse, so the dispatcher's hold ends first.
  AccountStore store_{path_};
  std::shared_ptr<const Dispatcher> dispatcher_;
};

const Json kFirst = {
    {"id", "1"}, {"username", "ann"}, {"avatar", "a.png"}, {"data", {{"access_token", "T-one"}}}};
// The positional form of an account: id, username, avatar, data. It is listed back as an object,
// as kSecond shows. The JSON type keeps insertion order, so the field order matters when texts are
// compared.
const Json kSecondAsArray = Json::array({"2", "bob", "b.png", {{"refresh_token", "T-two"}}});
const Json kSecond = {
    {"id", "2"}, {"username", "bob"}, {"avatar", "b.png"}, {"data", {{"refresh_token", "T-two"}}}};

TEST_F(AccountCommands, AccountsAreAddedListedAndRemovedByProviderName) {
  ::tarvelin::testing::LogCapture log;
  EXPECT_EQ(call("account_get", {{"name", "bandbbs"}}), "ok []");
  EXPECT_EQ(call("account_add", {{"name", "bandbbs"}, {"account", kFirst}}), "ok null");
  EXPECT_EQ(call("account_add", {{"name", "bandbbs"}, {"account", kSecondAsArray}}), "ok null");
  EXPECT_EQ(call("account_get", {{"name", "bandbbs"}}), "ok " + Json::array({kFirst, kSecond}).dump());
  EXPECT_EQ(call("account_get", {{"name", "never_used"}}), "ok []");
  EXPECT_EQ(stored_in_file().at("bandbbs").size(), 2u);

  // An index equal to the length removes nothing but still saves.
  std::filesystem::remove(file());
  EXPECT_EQ(call("account_remove", {{"name", "bandbbs"}, {"index", 2}}), "ok null");
  // The file was deleted just before, so finding both accounts in it proves that the call wrote it
  // again.
  EXPECT_EQ(stored_in_file().at("bandbbs").size(), 2u);
  EXPECT_EQ(call("account_remove", {{"name", "bandbbs"}, {"index", 0}}), "ok null");
  EXPECT_EQ(call("account_get", {{"name", "bandbbs"}}), "ok " + Json::array({kSecond}).dump());
  // An unknown provider is no error, and the accounts of the others stay as they are.
  EXPECT_EQ(call("account_remove", {{"name", "nobody"}, {"index", 0}}), "ok null");
  EXPECT_EQ(stored_in_file().at("bandbbs").size(), 1u);

  // The access data of both accounts went through the commands above and must not turn up in the
  // log.
  EXPECT_FALSE(log.mentions("T-one"));
  EXPECT_FALSE(log.mentions("T-two"));
}

TEST_F(AccountCommands, BadArgumentsChangeNothing) {
  EXPECT_EQ(call("account_add", {{"name", "bandbbs"}, {"account", {{"id", "1"}}}}),
            "error invalid args `account` for command `account_add`: missing field `username`");
  EXPECT_EQ(call("account_add", {{"account", kFirst}}),
            "error command account_add missing required key name");
  EXPECT_EQ(call("account_remove", {{"name", "bandbbs"}, {"index", -1}}),
            "error invalid args `index` for command `account_remove`: invalid value: integer, expected u64");
  // Checked after all the refused calls, so none of them may have left even an empty provider
  // entry.
  EXPECT_TRUE(store_.snapshot().empty());
}

}  // namespace
}  // namespace tarvelin::frontapi
