/*
 * Compares the command table with a fixed list of names and kinds, then dispatches the listed
 * commands with empty arguments and checks both the answer text and the thread it came from.
 * Further tests build dispatchers over small probe tables to pin down exceptions, single answers,
 * concurrency, channel order and argument errors; the last ones drive OnceResponder directly.
 * AnswerLog ties these together: its responder goes into the call, and the test reads texts and
 * thread ids back. A sync answer can be read as soon as dispatch returns, while for an async one
 * the test first has to wait for the expected number of entries.
 */
#include "frontapi/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frontapi/answer_log.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/once_responder.hpp"

namespace tarvelin::frontapi {
namespace {

using testing::AnswerLog;
using ::testing::ElementsAre;

// One row of the expected table. The first test compares both fields; the second uses kind to
// choose between checking at once and waiting.
struct Expected {
  const char* name;
  CommandKind kind;
};

constexpr CommandKind S = CommandKind::kSync;
constexpr CommandKind A = CommandKind::kAsync;

// The front end's commands, in matching order, with the way each runs.
const Expected kAllCommands[] = {
    {"miwear_scan", S},
    {"miwear_stop_scan", A},
    {"miwear_connect", A},
    {"miwear_disconnect", A},
    {"miwear_remove_device", A},
    {"miwear_get_state", A},
    {"miwear_get_device_state", A},
    {"miwear_start_hello", A},
    {"miwear_start_auth", A},
    {"miwear_install_third_app", A},
    {"miwear_install_watchface", A},
    {"miwear_install_firmware", A},
    {"miwear_is_sending_mass", A},
    {"miwear_get_watchface_list", A},
    {"miwear_uninstall_watchface", A},
    {"miwear_set_watchface", A},
    {"miwear_get_app_list", A},
    {"miwear_open_quickapp", A},
    {"miwear_uninstall_quickapp", A},
    {"miwear_get_codename", A},
    {"miwear_get_device_info", A},
    {"miwear_debug_get_commandpool_json_table", A},
    {"plugsys_get_list", A},
    {"plugsys_get_state", A},
    {"plugsys_is_updated", A},
    {"plugsys_install_abp", A},
    {"plugsys_enable", A},
    {"plugsys_disable", A},
    {"plugsys_remove", A},
    {"plugsys_get_settings_ui_nodes", A},
    {"plugsys_call_registered_func", A},
    {"commprov_get_providers", A},
    {"commprov_get_page", A},
    {"commprov_get_item", A},
    {"commprov_download", A},
    {"commprov_get_total_items", A},
    {"commprov_refresh", A},
    {"commprov_get_state", A},
    {"officialprov_get_banners", A},
    {"officialprov_get_device_map", A},
    {"plugstore_get_providers", A},
    {"plugstore_get_page", A},
    {"plugstore_get_item", A},
    {"plugstore_download", A},
    {"plugstore_get_total_items", A},
    {"plugstore_refresh", A},
    {"plugstore_get_state", A},
    {"account_get_providers", A},
    {"account_get", S},
    {"account_add", S},
    {"account_remove", S},
    {"account_login", A},
    {"account_logout", A},
    {"frontend_log", S},
    {"app_get_config", S},
    {"app_write_config", S},
    {"cleanup_before_exit", A},
    {"get_file_type", A},
    {"get_build_info", S},
    {"get_login_mi_account", A},
    {"get_mi_device_list", A},
    {"add_new_device", S},
    {"image_url_to_base64_data_url", A},
    {"modify_watchface_id", A},
    {"keyring_store_password", A},
    {"keyring_lookup_password", A},
    {"keyring_clear_password", A},
};

// What each command answers to a call without arguments.
::testing::Matcher<std::string> answer_without_arguments(const std::string& name) {
  using ::testing::StartsWith;
  // A plain string becomes an equality matcher, so those rows demand the whole text, while
  // StartsWith leaves the tail open. The rows also fix which check comes first: miwear_connect
  // must ask for addr before it complains about a device, whereas miwear_disconnect goes straight
  // to the missing device.
  const std::map<std::string, ::testing::Matcher<std::string>> built = {
      {"frontend_log", "error command frontend_log missing required key level"},
      {"app_get_config", StartsWith("ok {\"connect_type\":")},
      {"app_write_config", "error command app_write_config missing required key patch"},
      {"get_build_info", StartsWith("ok {\"GIT_COMMIT_HASH\":")},
      {"add_new_device", "error command add_new_device missing required key name"},
      {"account_get", "error command account_get missing required key name"},
      {"account_add", "error command account_add missing required key name"},
      {"account_remove", "error command account_remove missing required key name"},
      {"miwear_scan", "error command miwear_scan missing required key cb"},
      {"miwear_stop_scan", "error SPP_PLUGIN has not been initialized"},
      {"modify_watchface_id", "error command modify_watchface_id missing required key originalPath"},
      {"miwear_debug_get_commandpool_json_table", "error No devices are connected"},
      {"miwear_remove_device", "error command miwear_remove_device missing required key addr"},
      {"miwear_connect", "error command miwear_connect missing required key addr"},
      {"miwear_start_auth", "error command miwear_start_auth missing required key authKey"},
      {"miwear_install_third_app", "error command miwear_install_third_app missing required key filePath"},
      {"miwear_install_watchface", "error command miwear_install_watchface missing required key filePath"},
      {"miwear_install_firmware", "error command miwear_install_firmware missing required key filePath"},
      {"miwear_set_watchface", "error command miwear_set_watchface missing required key watchface"},
      {"miwear_uninstall_watchface",
       "error command miwear_uninstall_watchface missing required key watchface"},
      {"miwear_open_quickapp", "error command miwear_open_quickapp missing required key app"},
      {"miwear_uninstall_quickapp", "error command miwear_uninstall_quickapp missing required key app"},
      {"miwear_disconnect", "error No devices are connected"},
      {"miwear_get_state", "error No devices are connected"},
      {"miwear_get_device_state", "error No devices are connected"},
      {"miwear_start_hello", "error No devices are connected"},
      {"miwear_is_sending_mass", "error No devices are connected"},
      {"miwear_get_watchface_list", "error No devices are connected"},
      {"miwear_get_app_list", "error No devices are connected"},
      {"miwear_get_device_info", "error No devices are connected"},
      {"miwear_get_codename", "error No devices are connected"},
      {"get_login_mi_account", "error command get_login_mi_account missing required key username"},
      {"get_mi_device_list", "error command get_mi_device_list missing required key token"},
      {"get_file_type", "error command get_file_type missing required key path"},
      {"commprov_get_providers", StartsWith("ok [")},
      {"plugstore_get_providers", StartsWith("ok [")},
      {"account_get_providers", StartsWith("ok [")},
      {"officialprov_get_banners", StartsWith("error ")},
      {"officialprov_get_device_map", StartsWith("error ")},
      {"image_url_to_base64_data_url", "error command image_url_to_base64_data_url missing required key url"},
      {"plugsys_get_list", "ok []"},
      {"plugsys_get_state", "error command plugsys_get_state missing required key name"},
      {"plugsys_is_updated", "error Plugin system not initialised"},
      {"plugsys_install_abp", "error command plugsys_install_abp missing required key name"},
      {"plugsys_enable", "error command plugsys_enable missing required key name"},
      {"plugsys_disable", "error command plugsys_disable missing required key name"},
      {"plugsys_remove", "error command plugsys_remove missing required key name"},
      {"plugsys_get_settings_ui_nodes",
       "error command plugsys_get_settings_ui_nodes missing required key name"},
      {"plugsys_call_registered_func",
       "error command plugsys_call_registered_func missing required key name"},
      {"keyring_store_password", "error command keyring_store_password missing required key account"},
      {"keyring_lookup_password", "error command keyring_lookup_password missing required key account"},
      {"keyring_clear_password", "error command keyring_clear_password missing required key account"},
  };
  // An exact row wins over the prefix rule below: commprov_get_providers has a row and answers a
  // list, while commprov_get_page has none and falls through to the missing name error. The prefix
  // account_log covers both account_login and account_logout.
  if (auto found = built.find(name); found != built.end()) return found->second;
  // The provider commands read their provider's name first.
  if (name.starts_with("commprov_") || name.starts_with("plugstore_") || name.starts_with("account_log"))
    return ::testing::Matcher<std::string>("error command " + name + " missing required key name");
  // A command listed in kAllCommands without an expectation fails here under its own name. The
  // wildcard returned next matches any text, so the caller's comparison adds no second, misleading
  // failure.
  ADD_FAILURE() << name << " has no expected answer";
  return ::testing::Matcher<std::string>(::testing::_);
}

// Order counts as much as content: row i of the table must equal row i of kAllCommands, so two
// swapped commands fail even though the set is the same.
TEST(CommandTable, HoldsEveryCommandInOrderWithItsKind) {
  auto table = command_table();
  // Has to be an ASSERT: the loop indexes kAllCommands by the table's length, and a longer table
  // would read past the end of the array.
  ASSERT_EQ(table.size(), std::size(kAllCommands));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kAllCommands[i].name) << "row " << i;
    EXPECT_EQ(table[i].kind(), kAllCommands[i].kind) << table[i].name;
  }
}

// Each command runs the way its kind says: sync ones answer before dispatch returns, on the calling thread;
// async ones on a runtime thread.
TEST(CommandTable, EachCommandRunsByItsKindAndAnswersAsExpected) {
  // Left unset on purpose of the test: the store has no configuration path, and app_get_config is
  // still expected to answer ok with a connect_type.
  SetOnce<std::filesystem::path> never_loaded("CONFIG_PATH");
  // The context receives the address of this object, so it is declared before the dispatcher and
  // destroyed after it.
  ConfigStore config(never_loaded);
  auto dispatcher =
      Dispatcher::create(command_table(), CommandContext{.config = &config, .channels = nullptr});
  for (const auto& expected : kAllCommands) {
    const std::string name = expected.name;
    if (name == "cleanup_before_exit") continue;  // ends the process; the rig test covers it
    // A new log for each command, so that the entry count and entry 0 belong to this call alone.
    AnswerLog log;
    // The return value tells whether the name was found, not whether the command succeeded:
    // miwear_connect returns true here although its answer is an error.
    ASSERT_TRUE(dispatcher->dispatch(name, "{}", log.responder())) << name;
    if (expected.kind == S) {
      // There is no waiting in this branch, since a late answer is exactly what it must catch. The
      // size is asserted before entry 0 is read.
      ASSERT_EQ(log.entries().size(), 1u) << name << " answered after dispatch returned";
      EXPECT_EQ(log.entries()[0].thread, std::this_thread::get_id()) << name;
    } else {
      // The answer may arrive after dispatch has returned. Asserting the wait keeps entries()[0]
      // from being read on an empty log.
      ASSERT_TRUE(log.wait_for(1)) << name;
      EXPECT_NE(log.entries()[0].thread, std::this_thread::get_id()) << name;
    }
    EXPECT_THAT(log.texts()[0], answer_without_arguments(name));
  }
}

// Names match exactly, so letter case, a leading or trailing blank and the empty string all make a
// different name. On a miss the two entry points differ: dispatch returns false and leaves the
// responder uncalled, so its caller still owes an answer, while the function from invoke_handler
// answers with the error itself.
TEST(Dispatcher, NamesThatOnlyLookLikeCommandsAreNotHandled) {
  // An empty context is enough because none of these names reaches a command body.
  auto dispatcher = Dispatcher::create(command_table(), {});
  auto handler = invoke_handler(dispatcher);
  for (const std::string name : {"App_get_config", "app_get_config ", " app_get_config", "", "nope"}) {
    AnswerLog log;
    EXPECT_FALSE(dispatcher->dispatch(name, "{}", log.responder())) << name;
    EXPECT_TRUE(log.entries().empty()) << name;
    // The log is still empty at this point, so the one text matched next comes from the handler,
    // and it is read without waiting. For the empty name it holds two blanks in a row: "error
    // command  not found".
    handler(name, "{}", log.responder());
    EXPECT_THAT(log.texts(), ElementsAre("error command " + name + " not found"));
  }
}

// A table of probe commands for the dispatcher's own behaviour.
class ProbeDispatcher : public ::testing::Test {
 protected:
  // Probe bodies must not touch config or accounts, which are null here. The channels come from
  // the same log as the responder, so messages and answers form one sequence.
  std::shared_ptr<const Dispatcher> make(std::vector<Command> table) {
    return Dispatcher::create(
        std::move(table),
        CommandContext{.config = nullptr, .accounts = nullptr, .channels = log_.channels()});
  }
  // A fixture member outlives the dispatcher, which is a local of the test body. One wait_for
  // counts channel messages and answers together.
  AnswerLog log_;
};

// An exception becomes an error text made of the command's name, "failed:" and the message. The
// thrown 42 is no std::exception and carries no message, hence "unknown exception".
TEST_F(ProbeDispatcher, BodiesThatThrowAnswerOnceWithTheirFailure) {
  auto d = make({
      sync_command("sync_throws", [](CommandCall&) -> Answer { throw std::runtime_error("boom"); }),
      sync_command("sync_throws_other", [](CommandCall&) -> Answer { throw 42; }),
      async_command("async_throws",
                    [](CommandCall&) -> asio::awaitable<Answer> {
                      // The co_return after the throw is never reached, but it makes the lambda a
                      // coroutine. Without it the lambda would be a plain function that throws
                      // while being called, and the failure inside a running task would go
                      // untested.
                      throw std::runtime_error("late boom");
                      co_return nullptr;
                    }),
  });
  // The two sync calls have answered before their dispatch returns and the async one is sent last,
  // so the order of the three texts is fixed although the third is written by another thread.
  d->dispatch("sync_throws", "{}", log_.responder());
  d->dispatch("sync_throws_other", "{}", log_.responder());
  d->dispatch("async_throws", "{}", log_.responder());
  ASSERT_TRUE(log_.wait_for(3));
  EXPECT_THAT(log_.texts(), ElementsAre("error sync_throws failed: boom",
                                        "error sync_throws_other failed: unknown exception",
                                        "error async_throws failed: late boom"));
}

// Once the responder (the only way to answer) is gone, the count of answers is final.
TEST_F(ProbeDispatcher, AnswerCountsStayAtOneOverTheWholeLife) {
  auto d = make({
      async_command("ok", [](CommandCall&) -> asio::awaitable<Answer> { co_return nullptr; }),
      async_command("throws",
                    [](CommandCall&) -> asio::awaitable<Answer> {
                      throw std::runtime_error("x");
                      co_return nullptr;
                    }),
      sync_command("sync_throws", [](CommandCall&) -> Answer { throw std::runtime_error("x"); }),
  });
  for (const char* name : {"ok", "throws", "sync_throws"}) {
    struct Counter {
      std::atomic<int> answers{0};
    };
    // Shared ownership, because the assertion on responder_alive can leave the test while the
    // responder still exists and may yet count an answer.
    auto counter = std::make_shared<Counter>();
    // The value is irrelevant; probe measures lifetime. The responder holds a copy, so once the
    // test drops its own reference the weak pointer expires when the last copy of the responder is
    // destroyed.
    auto probe = std::make_shared<int>(0);
    std::weak_ptr<int> responder_alive = probe;
    d->dispatch(name, "{}", [counter, probe](Result<std::string>) { ++counter->answers; });
    // Without this reset the test itself would keep the pointer alive and the loop below would run
    // to its limit.
    probe.reset();
    // Up to 5000 sleeps of at least 1 ms, so about five seconds or more before the test gives up.
    for (int i = 0; i < 5000 && !responder_alive.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(responder_alive.expired()) << name;
    EXPECT_EQ(counter->answers.load(), 1) << name;
  }
}

TEST_F(ProbeDispatcher, SyncCommandsDoNotWaitForAsyncOnesAndAsyncCallsRunSideBySide) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts the slow bodies that have started. It is atomic because they increment it on runtime
  // threads while the test thread polls it.
  std::atomic<int> running{0};
  auto d = make({
      async_command("slow",
                    [&](CommandCall&) -> asio::awaitable<Answer> {
                      ++running;
                      // Blocks the thread instead of suspending the coroutine, so running can
                      // reach 2 only if the runtime gives the two calls different threads.
                      released.wait();
                      co_return "slow done";
                    }),
      sync_command("quick", [](CommandCall&) -> Answer { return "quick done"; }),
  });
  d->dispatch("slow", "{}", log_.responder());
  d->dispatch("slow", "{}", log_.responder());
  // Both slow calls are still unreleased here, and the log is read right after this without a
  // wait, so quick must have answered in spite of them.
  d->dispatch("quick", "{}", log_.responder());
  EXPECT_THAT(log_.texts(), ElementsAre("ok \"quick done\""));
  for (int i = 0; i < 5000 && running < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // EXPECT rather than ASSERT: returning here would skip set_value and destroy locals that the
  // slow bodies hold by reference.
  EXPECT_EQ(running.load(), 2) << "two calls of one async command did not run at the same time";
  release.set_value();
  ASSERT_TRUE(log_.wait_for(3));
  // The two slow answers have the same text, so the expected list holds whichever call finishes
  // first.
  EXPECT_THAT(log_.texts(), ElementsAre("ok \"quick done\"", "ok \"slow done\"", "ok \"slow done\""));
}

TEST_F(ProbeDispatcher, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  auto d = make({async_command("progress", [](CommandCall& call) -> asio::awaitable<Answer> {
    // Binds channel, or ends the coroutine with the argument's error, so the loop can rely on
    // having a channel.
    FRONTAPI_CO_ARG(channel, call.args.channel("onProgress"));
    for (int i = 1; i <= 3; ++i) {
      // A failed send becomes the command's answer and stops the loop, so no later part follows a
      // lost one.
      auto sent = channel.send({{"part", i}});
      if (!sent.ok()) co_return std::move(sent).error();
    }
    co_return nullptr;
  })});
  // The number after the colon selects the channel and comes back in the log as the prefix
  // "channel 9".
  d->dispatch("progress", R"({"onProgress": "__CHANNEL__:9"})", log_.responder());
  // Three messages and one answer make four entries. Because they share a log, a message that
  // overtook another or came after the answer would change the sequence.
  ASSERT_TRUE(log_.wait_for(4));
  EXPECT_THAT(log_.texts(), ElementsAre("channel 9 {\"part\":1}", "channel 9 {\"part\":2}",
                                        "channel 9 {\"part\":3}", "ok null"));
}

// An argument error ends the call before the body does anything; in an async command it comes from the task.
TEST_F(ProbeDispatcher, ArgumentErrorsEndTheCallBeforeTheBodyActs) {
  // Atomic because the body would set it on a runtime thread while the test thread reads it.
  std::atomic<bool> acted{false};
  auto d = make({async_command("needs_path", [&](CommandCall& call) -> asio::awaitable<Answer> {
    FRONTAPI_CO_ARG(path, call.args.text("path"));
    acted = true;
    co_return path;
  })});
  d->dispatch("needs_path", "{}", log_.responder());
  ASSERT_TRUE(log_.wait_for(1));
  EXPECT_NE(log_.entries()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(log_.texts()[0], "error command needs_path missing required key path");
  EXPECT_FALSE(acted);
}

// Three rules are covered: the first answer wins, a responder that ends unanswered reports that
// itself, and a move hands the duty on, leaving the old object silent.
TEST(OnceResponder, AnswersExactlyOnceWhateverHappens) {
  struct Case {
    const char* what;
    std::function<void(OnceResponder&)> act;  // runs before the responder ends
    // Compared with the whole log, so a surplus answer fails just as a missing one does.
    std::vector<std::string> expected;
  };
  // In the last case the byte 0xFF is not valid UTF-8, so writing the JSON throws; the caller must
  // still get one answer, which carries the exception's text.
  const Case cases[] = {
      {"answered twice",
       [](OnceResponder& r) {
         r.answer(1);
         r.answer(2);
       },
       {"ok 1"}},
      {"never answered", [](OnceResponder&) {}, {"error probe ended without an answer"}},
      {"moved and then answered",
       [](OnceResponder& r) {
         // moved is destroyed when this lambda returns and r at the end of the inner block;
         // neither may add an "ended without an answer" entry after "ok null".
         OnceResponder moved(std::move(r));
         moved.answer(nullptr);
       },
       {"ok null"}},
      {"error answer", [](OnceResponder& r) { r.answer(CoreError::message("bad")); }, {"error bad"}},
      {"answer that is no JSON text",
       [](OnceResponder& r) { r.answer(nlohmann::ordered_json(std::string("\xff"))); },
       {"error the answer of probe cannot be written as JSON: "
        "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"}},
  };
  for (const auto& c : cases) {
    AnswerLog log;
    {
      // The inner block ends r before the log is read, since the never answered case gets its text
      // from the end of the responder's life.
      OnceResponder r("probe", log.responder());
      c.act(r);
    }
    EXPECT_EQ(log.texts(), c.expected) << c.what;
  }
}

TEST(OnceResponder, AResponderThatThrowsIsLoggedNotPassedOn) {
  // The callback throws when it is called, and answer has to keep that exception inside.
  OnceResponder r("probe", [](Result<std::string>) { throw std::runtime_error("shell gone"); });
  EXPECT_NO_THROW(r.answer(nullptr));
}

}  // namespace
}  // namespace tarvelin::frontapi
