/*
 * Routes calls as a page would make them and compares the answers, using a fake shell that records
 * what it was asked to open or show. A call carries a command key, JSON arguments, the window it
 * comes from and a peer id. Grants are checked first, then arguments, and only then is the shell
 * reached, so refused calls must leave no trace there. Listener and progress state lives in the
 * command object between calls, which several tests rely on.
 */
#include "shell/plugin_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/fake_shell.hpp"
#include "app/shell_context.hpp"
#include "shell/plugin_host.hpp"
#include "shell/window_events.hpp"

namespace tarvelin::bridge {
namespace {

using nlohmann::json;

// Gives each test a new shell, context and command set, so listeners, progress and recorded
// dialogs start empty.
class PluginCommandsTest : public ::testing::Test {
 protected:
  PluginCommandsTest() : shell_(AppPaths{"/cfg", "/data", "/logs", "/cache", ""}) {
    context_ = default_shell_context();
    // The host is built from the shell and the context, so the context has to be filled first. The
    // version passed here is the one app|shell_version answers with.
    plugins_ = PluginCommands::create(context_plugin_host(shell_, context_, "2.50.6"));
  }

  // The answer of one call from the main window's local page (or `origin`), as JSON, or "error: <text>".
  std::string call(const std::string& key, const json& args, PeerOrigin origin = {"main", true},
                   PeerId peer = 1) {
    // The key splits at the first bar: "app|name" gives plugin "app" and command "name".
    const auto bar = key.find('|');
    PluginCall c{peer, origin, key.substr(0, bar), key.substr(bar + 1), args.dump()};
    std::optional<std::string> out;
    int answers = 0;
    // The locals are captured by reference and read as soon as route() returns, so the commands
    // used here must answer within the call. No answer or a second one fails the count below.
    plugins_->route(c, [&](Result<std::string> r) {
      ++answers;
      // Parsing and dumping again evens out the spacing, so the tests can compare plain strings.
      // Errors get a prefix that keeps them apart from JSON answers.
      out = r.ok() ? json::parse(*r).dump() : "error: " + r.error().plain_text();
    });
    EXPECT_EQ(answers, 1) << key;
    return out.value_or("(no answer)");
  }

  // The command set is declared last and so is destroyed first, before the shell and context its
  // host was built from.
  FakeShell shell_;
  ShellContext context_;
  std::shared_ptr<PluginCommands> plugins_;
};

TEST_F(PluginCommandsTest, AnswersOfTheGrantedCommands) {
  // For basename, a trailing slash is ignored and the root has no name. The extension is cut only
  // if it matches and something is left: "face.bin" without ".bin" is "face", but ".bin" stays
  // ".bin". Rejected arguments name both the argument and the command.
  struct Case {
    const char* key;
    json args;
    const char* answer;
  } cases[] = {
      {"app|name", json::object(), R"("Tarvelin")"},
      {"app|version", json::object(), R"("1.0.0")"},
      {"app|identifier", json::object(), "\"com.quorvanelab.tarvelin\""},
      {"app|shell_version", json::object(), R"("2.50.6")"},
      {"blec|check_permissions", json::object(), "true"},
      {"path|basename", {{"path", "/home/u/Downloads/face.bin"}}, R"("face.bin")"},
      {"path|basename", {{"path", "/home/u/Downloads/face.bin"}, {"ext", ".bin"}}, R"("face")"},
      {"path|basename", {{"path", "/home/u/dir/"}}, R"("dir")"},
      {"path|basename", {{"path", "face.rpk"}, {"ext", ".zip"}}, R"("face.rpk")"},
      {"path|basename", {{"path", ".bin"}, {"ext", ".bin"}}, R"(".bin")"},
      {"path|basename", {{"path", "/"}}, "error: Could not get the basename of /"},
      {"path|basename",
       {{"path", 5}},
       "error: invalid args `path` for command path|basename: expected a string"},
      {"path|basename", json::object(),
       "error: invalid args `path` for command path|basename: expected a string"},
      {"window|set_progress_bar", {{"status", "normal"}, {"progress", 40}}, "null"},
      {"window|set_progress_bar",
       {{"status", "loud"}},
       "error: invalid args `status` for command window|set_progress_bar: expected one of none, normal, "
       "indeterminate, paused, error"},
      {"window|set_progress_bar",
       {{"progress", 101}},
       "error: invalid args `progress` for command window|set_progress_bar: expected a whole number from 0 "
       "to 100"},
      {"event|unlisten", {{"event", "x"}, {"eventId", 12345}}, "null"},
      {"event|unlisten",
       {{"event", "x"}},
       "error: invalid args `eventId` for command event|unlisten: expected a listener id"},
      {"event|listen", json::object(),
       "error: invalid args `event` for command event|listen: expected a string"},
  };
  // All rows use the same command set. No listener has been registered when unlisten gets id
  // 12345, so the null answer shows that an unknown id is not an error.
  for (const auto& c : cases) EXPECT_EQ(call(c.key, c.args), c.answer) << c.key << " " << c.args.dump();
}

TEST_F(PluginCommandsTest, CallsTheGrantsDoNotAllowAreRefusedBeforeAnyWork) {
  // The first two rows use a command that is granted to the main window's local page, but from
  // another window and from a page that is not local. The others name commands that are refused
  // even to that page.
  struct Case {
    const char* key;
    PeerOrigin origin;
    const char* error;
  } cases[] = {
      {"opener|open_url", {"settings", true}, "error: opener.open_url not allowed"},
      {"opener|open_url", {"main", false}, "error: opener.open_url not allowed"},
      {"btclassic-spp|ping", {"main", true}, "error: btclassic-spp.ping not allowed"},
      {"window|destroy", {"main", true}, "error: window.destroy not allowed"},
      {"shell|execute", {"main", true}, "error: shell.execute not allowed"},
  };
  for (const auto& c : cases) {
    // The URL is one that open_url accepts from a permitted caller, so the refusal can only come
    // from the grants.
    EXPECT_EQ(call(c.key, {{"url", "https://example.com/"}}, c.origin), c.error) << c.key;
  }
  EXPECT_TRUE(shell_.opened().empty());
}

TEST_F(PluginCommandsTest, OpenerOpensOnlyTheAllowedSchemes) {
  EXPECT_EQ(call("opener|open_url", {{"url", "https://example.com/a"}}), "null");
  EXPECT_EQ(call("opener|open_url", {{"url", "mailto:x@example.com"}}), "null");
  // Stricter than opener_uri, which accepts file targets and absolute paths: through this command
  // a page can open neither.
  EXPECT_EQ(call("opener|open_url", {{"url", "file:///etc/passwd"}}),
            "error: Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(call("opener|open_url", {{"url", "/usr/bin/xterm"}}),
            "error: Not allowed to open url /usr/bin/xterm");
  // Only the two accepted targets reached the shell. This is checked before the shell is told to
  // fail.
  EXPECT_THAT(shell_.opened(), ::testing::ElementsAre("https://example.com/a", "mailto:x@example.com"));
  shell_.fail_open("no handler");
  // An error from the shell itself is passed on to the page unchanged.
  EXPECT_EQ(call("opener|open_url", {{"url", "https://example.com/b"}}), "error: no handler");
}

TEST_F(PluginCommandsTest, ProgressBarKeepsTheLastValue) {
  EXPECT_FALSE(plugins_->progress_bar().has_value());
  // This call nests its options under "value", the next one gives them flat. The later call
  // decides what is kept.
  call("window|set_progress_bar", {{"value", {{"status", "indeterminate"}}}});
  call("window|set_progress_bar", {{"status", "normal"}, {"progress", 75}});
  ASSERT_TRUE(plugins_->progress_bar().has_value());
  EXPECT_EQ(plugins_->progress_bar()->status, "normal");
  EXPECT_EQ(plugins_->progress_bar()->progress, 75u);
}

TEST_F(PluginCommandsTest, ListeningToTheCloseRequestHandsClosingToThePage) {
  // Listening to some other event must not take over closing; only the close request does.
  const std::string other = call("event|listen", {{"event", "device-connected"}}, {"main", true}, 1);
  EXPECT_FALSE(plugins_->close_intercepted());
  // The answer is the listener id as JSON text, which is why std::stoul can turn it back into a
  // number for unlisten.
  const std::string close = call("event|listen", {{"event", kCloseRequestedEvent}}, {"main", true}, 1);
  EXPECT_NE(other, close);
  EXPECT_TRUE(plugins_->close_intercepted());

  // Another page cannot drop it; its own unlisten does.
  call("event|unlisten", {{"event", kCloseRequestedEvent}, {"eventId", std::stoul(close)}}, {"main", true},
       2);
  // The id was right but came from peer 2, so the listener of peer 1 is still there.
  EXPECT_TRUE(plugins_->close_intercepted());
  call("event|unlisten", {{"event", kCloseRequestedEvent}, {"eventId", std::stoul(close)}}, {"main", true},
       1);
  EXPECT_FALSE(plugins_->close_intercepted());

  // This listener is never removed by its page, so only forgetting the peer can give closing back
  // to the shell.
  call("event|listen", {{"event", kCloseRequestedEvent}}, {"main", true}, 3);
  EXPECT_TRUE(plugins_->close_intercepted());
  plugins_->forget_peer(3);  // the page went away
  EXPECT_FALSE(plugins_->close_intercepted());
}

TEST_F(PluginCommandsTest, OpenDialogPassesTheOptionsAndAnswersPathsOrNull) {
  // The fake has no paths to give yet, and an empty choice reaches the page as null.
  EXPECT_EQ(call("dialog|open", {{"options", {{"title", "Choose"}}}}), "null");
  // The same two paths answer both calls that follow. With "multiple" the page gets them as an
  // array; without it, only the first, as a plain string.
  shell_.answer_open_dialogs(std::vector<std::string>{"/home/u/a.rpk", "/home/u/b.bin"});
  EXPECT_EQ(
      call("dialog|open", {{"options",
                            {{"multiple", true},
                             {"directory", false},
                             {"defaultPath", "/home/u"},
                             {"filters", {{{"name", "Quick apps"}, {"extensions", {"rpk", "bin"}}}}}}}}),
      R"(["/home/u/a.rpk","/home/u/b.bin"])");
  EXPECT_EQ(call("dialog|open", {{"title", "Flat options"}}), R"("/home/u/a.rpk")");

  // The shell recorded the dialogs in call order, so the indexes match the three calls above.
  auto dialogs = shell_.open_dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].title, "Choose");
  EXPECT_FALSE(dialogs[0].multiple);
  EXPECT_TRUE(dialogs[1].multiple);
  EXPECT_EQ(dialogs[1].default_path, "/home/u");
  ASSERT_EQ(dialogs[1].filters.size(), 1u);
  EXPECT_EQ(dialogs[1].filters[0].name, "Quick apps");
  EXPECT_THAT(dialogs[1].filters[0].extensions, ::testing::ElementsAre("rpk", "bin"));
  EXPECT_EQ(dialogs[2].title, "Flat options");

  // The error names the full path of the bad option, and a string is not accepted in place of a
  // boolean.
  EXPECT_EQ(call("dialog|open", {{"options", {{"multiple", "yes"}}}}),
            "error: invalid args `options.multiple` for command dialog|open: expected true or false");
  EXPECT_EQ(
      call("dialog|open", {{"options", {{"filters", {{{"name", "x"}}}}}}}),
      "error: invalid args `options.filters` for command dialog|open: expected a list of {name, extensions}");
  EXPECT_EQ(shell_.open_dialogs().size(), 3u);  // refused options show no dialog
}

TEST_F(PluginCommandsTest, FileSystemCommandsGoToTheFsCommandSetWithTheirScopes) {
  // A path outside the scopes is an error, whereas one under /data, a directory the fixture gives
  // the shell, is looked up and is merely absent.
  EXPECT_EQ(call("fs|exists", {{"path", "/etc/passwd"}}), "error: forbidden path: /etc/passwd");
  EXPECT_EQ(call("fs|exists", {{"path", "/data/none"}}), "false");
}

TEST_F(PluginCommandsTest, WithoutAGrantCheckNothingRuns) {
  // Only the shell is set on this host. With no grant check the default is refusal, even for
  // app|name, which the fixture's host answers.
  PluginHost host;
  host.shell = &shell_;
  auto bare = PluginCommands::create(host);
  std::optional<std::string> error;
  // Routed directly, since call() uses the fixture's own command set; the error text therefore has
  // no "error: " prefix. Had the command run, its answer would be stored instead and the
  // comparison would fail.
  bare->route(PluginCall{1, {"main", true}, "app", "name", "{}"},
              [&](Result<std::string> r) { error = r.ok() ? *r : r.error().plain_text(); });
  EXPECT_EQ(error, "app|name not allowed");
}

}  // namespace
}  // namespace tarvelin::bridge
