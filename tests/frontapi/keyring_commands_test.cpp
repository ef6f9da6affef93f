/*
 * Sends the keyring commands through the command table and dispatcher, with an in-memory map as
 * the keyring behind them. Each call passes a command name and JSON arguments, waits for one
 * answer and compares its text, which is "ok" and the result as JSON or "error" and the message.
 * The tests also read the map directly, so they check what was kept as well as what the front end
 * hears. A flag on the map makes its three operations fail.
 */
#include "frontapi/keyring_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frontapi/answer_log.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/dispatcher.hpp"

namespace tarvelin::frontapi {
namespace {

using testing::AnswerLog;

// An in-memory keyring that can be told to fail.
class MapKeyring final : public Keyring {
 public:
  Result<void> store(std::string_view account, std::string_view secret) override {
    if (failing) return CoreError::library("keyring: storing failed: locked");
    // Assigning through the index replaces an earlier entry, so storing "p1" and then another
    // password for "ann" leaves only the later one.
    kept[std::string(account)] = std::string(secret);
    return ok();
  }
  Result<std::optional<std::string>> lookup(std::string_view account) override {
    if (failing) return CoreError::library("keyring: reading failed: locked");
    auto it = kept.find(std::string(account));
    // An unknown account is a success with an empty optional, not an error, and the command turns
    // that into "ok null".
    return it == kept.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> clear(std::string_view account) override {
    if (failing) return CoreError::library("keyring: removing failed: locked");
    // Erasing a missing key does nothing and still succeeds, so clearing "ann" twice gives "ok
    // null" both times.
    kept.erase(std::string(account));
    return ok();
  }

  std::map<std::string, std::string> kept;
  bool failing = false;
};

class KeyringCommands : public ::testing::Test {
 protected:
  std::string call(const std::string& name, const std::string& args) {
    AnswerLog log;
    EXPECT_TRUE(dispatcher_->dispatch(name, args, log.responder())) << name;
    EXPECT_TRUE(log.wait_for(1)) << name;
    auto texts = log.texts();
    // The EXPECT checks above record a failure but do not leave the function, so a missing answer
    // must not lead to reading element 0 of an empty list.
    return texts.empty() ? std::string() : texts[0];
  }

  MapKeyring keyring_;
  // The context holds the address of keyring_, which is declared first and therefore outlives the
  // dispatcher.
  std::shared_ptr<const Dispatcher> dispatcher_ =
      Dispatcher::create(command_table(), CommandContext{.channels = nullptr, .keyring = &keyring_});
};

TEST_F(KeyringCommands, StoresReadsReplacesAndForgetsOnePasswordPerAccount) {
  struct Step {
    const char* cmd;
    const char* args;
    const char* answer;
  };
  // The steps share one keyring and depend on their order: each lookup sees what the earlier rows
  // stored or cleared. The rows for "bob" show that changes to "ann" leave other accounts alone.
  const Step steps[] = {
      {"keyring_lookup_password", R"({"account":"ann"})", "ok null"},
      {"keyring_store_password", R"({"account":"ann","password":"p1"})", "ok null"},
      {"keyring_store_password", R"({"account":"bob","password":"other"})", "ok null"},
      {"keyring_lookup_password", R"({"account":"ann"})", R"(ok "p1")"},
      {"keyring_store_password", R"({"account":"ann","password":"p2 \"quoted\""})", "ok null"},
      {"keyring_lookup_password", R"({"account":"ann"})", R"(ok "p2 \"quoted\"")"},
      {"keyring_clear_password", R"({"account":"ann"})", "ok null"},
      {"keyring_lookup_password", R"({"account":"ann"})", "ok null"},
      {"keyring_clear_password", R"({"account":"ann"})", "ok null"},  // nothing left to forget
      {"keyring_lookup_password", R"({"account":"bob"})", R"(ok "other")"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(call(step.cmd, step.args), step.answer) << step.cmd << " " << step.args;
  EXPECT_EQ(keyring_.kept, (std::map<std::string, std::string>{{"bob", "other"}}));
}

TEST_F(KeyringCommands, RefusesBadArgumentsBeforeTouchingTheKeyring) {
  // An existing entry makes an unwanted write visible: the map must still hold exactly this pair
  // after all the refusals.
  keyring_.kept["ann"] = "kept";
  // A null answer marks the row where only the start of the error text is compared.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"account":"","password":"x"})", "error keyring: the account name is empty"},
      {R"({"account":"ann"})", "error command keyring_store_password missing required key password"},
      {R"({"account":"ann","password":7})", nullptr},
      {R"({"password":"x"})", "error command keyring_store_password missing required key account"},
  };
  for (const auto& [args, answer] : cases) {
    auto got = call("keyring_store_password", args);
    if (answer) {
      EXPECT_EQ(got, answer) << args;
    } else {
      EXPECT_THAT(got,
                  ::testing::StartsWith("error invalid args `password` for command `keyring_store_password`"))
          << args;
    }
  }
  EXPECT_EQ(call("keyring_clear_password", R"({"account":""})"), "error keyring: the account name is empty");
  EXPECT_EQ(keyring_.kept, (std::map<std::string, std::string>{{"ann", "kept"}}));
}

TEST_F(KeyringCommands, AKeyringFailureIsTheAnswerNeverASuccess) {
  keyring_.failing = true;
  EXPECT_EQ(call("keyring_store_password", R"({"account":"ann","password":"x"})"),
            "error keyring: storing failed: locked");
  EXPECT_EQ(call("keyring_lookup_password", R"({"account":"ann"})"), "error keyring: reading failed: locked");
  EXPECT_EQ(call("keyring_clear_password", R"({"account":"ann"})"), "error keyring: removing failed: locked");
}

}  // namespace
}  // namespace tarvelin::frontapi
