// Run only under a virtual X server (see cmake/tests-extra.cmake); disabled in the headless run.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/helpers_temp_dir.hpp"
#include "frontapi/channel.hpp"
#include "gtk_test_util.hpp"
#include "shell/app_scheme.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/window_events.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;
using testing::eval;

// Scripts come as files of their own: the page's content policy runs no inline script.
constexpr const char* kIndex = R"(<!DOCTYPE html><title>Bridge test</title>
<script src="/index.js"></script>
<iframe src="/frame.html"></iframe>)";
// The page's side of the bridge: post() sends a message as an event, replies are collected in got,
// and seen() returns those of one kind as JSON text that the test can compare.
constexpr const char* kIndexScript = R"(
  window.got = [];
  window.addEventListener('tarvelin:message', e => window.got.push(JSON.parse(e.detail)));
  window.post = m => window.dispatchEvent(new CustomEvent('tarvelin:post', {detail: JSON.stringify(m)}));
  window.seen = kind => JSON.stringify(window.got.filter(m => m.kind === kind));
)";

// A frame of our own that posts on its own window: only the top frame's posts reach the core.
constexpr const char* kFrame = R"(<!DOCTYPE html><script src="/frame.js"></script>)";
// frameDone is set on the parent after the post, so a test that sees it knows the frame has
// already tried to reach the core.
constexpr const char* kFrameScript = R"(
  window.dispatchEvent(new CustomEvent('tarvelin:post',
      {detail: JSON.stringify({kind: 'invoke', id: 99, cmd: 'from_frame', args: {}})}));
  window.parent.frameDone = true;
)";

// Serves the pages from memory. Any path not listed gets the index page, which includes the start
// address.
AssetServer test_pages() {
  return [](std::string_view path) -> Result<ServedAsset> {
    const auto serve = [](std::string_view body, const char* type, const char* key) {
      return ServedAsset{std::vector<std::uint8_t>(body.begin(), body.end()), type, key};
    };
    if (path == "/frame.html") return serve(kFrame, "text/html", "/frame.html");
    if (path == "/index.js") return serve(kIndexScript, "text/javascript", "/index.js");
    if (path == "/frame.js") return serve(kFrameScript, "text/javascript", "/frame.js");
    return serve(kIndex, "text/html", "/index.html");
  };
}

class GtkBridgeUnderXvfb : public ::testing::Test {
 protected:
  // Clears the screenshot setting inherited from the environment, so the shell runs the same way
  // wherever the test is started.
  void SetUp() override { unsetenv("TARVELIN_SCREENSHOT"); }

  // Runs a shell over the test pages; `body` runs on the main thread once set-up is done and ends the loop.
  int run_shell(const std::string& title, InvokeHandler handler, const std::function<void(GtkShell&)>& body) {
    int argc = 0;
    char** argv = nullptr;
    GtkShell shell(argc, argv);
    ShellContext ctx = default_shell_context();
    // The title is how main_window() finds this window later, so each test uses one of its own.
    ctx.configuration.windows[0].title = title;
    shell.set_context(ctx);
    shell.set_asset_server(test_pages());
    shell.set_invoke_handler(std::move(handler));
    // Window state goes to the temporary folder, which keeps the user's own file out of the test.
    EXPECT_TRUE(shell.keep_window_state(root_ / ".window-state.json").ok());
    guint guard = 0;
    const int status = shell.run([&]() -> Result<void> {
      // Posted instead of called, because the body spins the loop and closes windows, which has to
      // happen after the set-up function has returned.
      shell.post_to_main([&] { body(shell); });
      // A failed ASSERT returns from the body before it has closed the window or called quit().
      // This timer then ends the loop after 60 seconds and the test fails instead of hanging.
      guard = g_timeout_add_seconds(
          60,
          [](gpointer) -> gboolean {
            ADD_FAILURE() << "the loop did not end by itself";
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return {};
    });
    // The timer must not outlive this run, or it would fire during a later test and quit that
    // test's loop.
    g_source_remove(guard);
    return status;
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  std::filesystem::path root_ = tmp_.path();
};

TEST_F(GtkBridgeUnderXvfb, DISABLED_PageOfOurSchemeTalksToTheCoreThroughTheBridge) {
  std::vector<std::string> commands;
  // The handler is made before the shell exists, so it refers to this pointer, which the body sets
  // before it asks the page to post anything.
  Shell* the_shell = nullptr;
  auto handler = [&](const std::string& cmd, const std::string& args_json, InvokeResponder respond) {
    commands.push_back(cmd);
    const json args = json::parse(args_json);
    auto channel = frontapi::parse_channel_ref(args.value("cb", json()));
    // Without a channel in "cb" the command is a plain echo: the arguments go back as the answer
    // on the same thread.
    if (!channel) return respond(args_json);
    // Progress from a runtime thread, then the answer.
    std::thread([the_shell, id = *channel, respond = std::move(respond)] {
      // The channel message is handed over before the answer, so the test can expect it to be
      // there once all the answers are. The thread owns the responder and is not joined; waiting
      // for its answer keeps the shell alive long enough.
      EXPECT_TRUE(the_shell->deliver_channel(id, R"({"progress":0.25})").ok());
      respond(std::string(R"("done")"));
    }).detach();
  };
  const int status = run_shell("Bridge window", handler, [&](GtkShell& shell) {
    the_shell = &shell;
    GtkWindow* win = nullptr;
    ASSERT_TRUE(testing::spin_gtk_until([&] {
      return (win = testing::main_window("Bridge window")) && gtk_widget_get_mapped(GTK_WIDGET(win));
    }));
    WebKitWebView* view = testing::web_view_of(win);
    // The flag shows that the frame's script has run, and so that the frame has posted its invoke
    // before the checks begin.
    ASSERT_TRUE(
        testing::spin_gtk_until([&] { return eval(view, "String(window.frameDone === true)") == "true"; }));
    EXPECT_EQ(eval(view, "location.href"), kStartUrl);
    EXPECT_EQ(eval(view, "location.protocol"), "tarvelin-app:");
    EXPECT_EQ(eval(view, "String(window.isSecureContext)"), "true");
    // The page's own scripts never see the core's handler.
    EXPECT_EQ(eval(view, "typeof (window.webkit && window.webkit.messageHandlers.tarvelin)"), "undefined");

    // The 1 at the end gives the script a plain number as its result, whatever post() returns. The
    // accented letter checks that text outside ASCII survives both directions.
    eval(view, "post({kind: 'invoke', id: 1, cmd: 'echo', args: {x: [1, 'é']}}); 1");
    eval(view, "post({kind: 'invoke', id: 2, cmd: 'progress', args: {cb: '__CHANNEL__:4'}}); 1");
    eval(view, "post({kind: 'invoke', id: 3, cmd: 'plugin:path|basename', args: {path: '/a/b.rpk'}}); 1");
    // A plugin command that is not allowed must be answered with an error rather than left open.
    eval(view, "post({kind: 'invoke', id: 4, cmd: 'plugin:btclassic-spp|ping', args: {}}); 1");
    eval(view,
         "post({kind: 'invoke', id: 5, cmd: 'plugin:event|listen', "
         "args: {event: 'tarvelin://close-requested', handler: 1}}); 1");
    std::string answers;
    // Five invokes were posted, so five answers are awaited. The last text read is printed if they
    // do not all come.
    EXPECT_TRUE(testing::spin_gtk_until([&] {
      answers = eval(view, "seen('answer')");
      return json::parse(answers).size() == 5;
    })) << answers;
    // The answers can arrive in any order, since one of them comes from another thread, so they
    // are looked up by id.
    std::map<int, json> by_id;
    for (const auto& a : json::parse(answers)) by_id[a["id"].get<int>()] = a;
    EXPECT_EQ(by_id[1]["ok"], json({{"x", {1, "é"}}}));
    EXPECT_EQ(by_id[2]["ok"], "done");
    EXPECT_EQ(by_id[3]["ok"], "b.rpk");
    EXPECT_EQ(by_id[4]["error"], "btclassic-spp.ping not allowed");
    // Listening answers with a number for the listener. Its value is not fixed, so just the type
    // is checked.
    EXPECT_TRUE(by_id[5]["ok"].is_number_unsigned());
    EXPECT_EQ(eval(view, "seen('channel')"),
              R"([{"kind":"channel","channel":4,"message":{"progress":0.25}}])");

    // A page cannot take the window elsewhere: the main frame stays on our page (the address is neither
    // shown nor, being no web or mail link, opened).
    eval(view,
         "window.marker = 1; window.open('nosuchscheme://popup/'); location.href = 'nosuchscheme://x/'; 1");
    // The marker lives in the page's window object and would be lost if another page replaced it.
    bool left = false;
    // There is no event for a navigation that does not happen, so the test watches for half a
    // second. The result of the wait is ignored because left holds the outcome.
    testing::spin_gtk_until([&, until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500)] {
      left = eval(view, "String(window.marker)") != "1";
      return left || std::chrono::steady_clock::now() > until;
    });
    EXPECT_FALSE(left);
    EXPECT_EQ(eval(view, "location.href"), kStartUrl);

    // The page listens to the close request: closing asks it and the window stays.
    gtk_window_close(win);
    std::string events;
    // An empty list means that no event has arrived yet, so anything else is the reply to closing
    // the window.
    EXPECT_TRUE(testing::spin_gtk_until([&] { return (events = eval(view, "seen('event')")) != "[]"; }));
    EXPECT_EQ(events, R"([{"kind":"event","name":"tarvelin://close-requested","payload":null}])");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));

    // The frame posted before these five invokes, and they have all been answered, so its command
    // would have shown up by now.
    EXPECT_THAT(commands, ::testing::Not(::testing::Contains("from_frame")));
    // The window stays open because the page listens for closing, so the loop has to be ended
    // directly.
    shell.quit();
  });
  EXPECT_EQ(status, 0);
  // The plugin commands are missing here because they are answered without going through the
  // invoke handler.
  EXPECT_THAT(commands, ::testing::ElementsAre("echo", "progress"));
}

TEST_F(GtkBridgeUnderXvfb, DISABLED_OpenDialogAnswersNullWhenCancelledAndTheWindowClosesWhenNobodyAsks) {
  // The outer optional tells whether the callback has run, the inner one whether it brought paths.
  // A cancelled dialog leaves the outer one set and the inner one empty.
  std::optional<std::optional<std::vector<std::string>>> answer;
  const int status = run_shell("Dialog window", {}, [&](GtkShell& shell) {
    GtkWindow* win = nullptr;
    ASSERT_TRUE(testing::spin_gtk_until([&] {
      return (win = testing::main_window("Dialog window")) && gtk_widget_get_mapped(GTK_WIDGET(win));
    }));
    OpenDialogOptions options;
    options.title = "Choose a watch face";
    options.filters = {{"Watch faces", {"bin", "face"}}};
    // The dialog answers later through the callback, so the test goes on to find and cancel it
    // while the loop is spinning.
    shell.show_open_dialog(options, [&](std::optional<std::vector<std::string>> paths) { answer = paths; });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(testing::spin_gtk_until([&] {
      dialog = testing::find_in_toplevels([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
      return dialog && gtk_widget_get_visible(dialog);
    }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a watch face");
    // Sends the response that the Cancel button would send, so no input has to be simulated.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(testing::spin_gtk_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
    gtk_window_close(win);  // no page handles closing: the window goes and the loop ends
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GtkBridgeUnderXvfb,
       DISABLED_APageKeepsItsAnswersWhileANavigationIsPendingAndACrashedPageGivesUpClosing) {
  // A web server on loopback that never answers: the page's navigation to it stays pending.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound to loopback with the port left at zero, so the system picks a free one. getsockname()
  // below reads it back for the address.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The system completes connections for a listening socket by itself. As the test does not call
  // accept(), the browser connects and then waits for a reply.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  auto echo = [](const std::string&, const std::string& args_json, InvokeResponder respond) {
    respond(args_json);
  };
  const int status = run_shell("Pending window", echo, [&](GtkShell&) {
    GtkWindow* win = nullptr;
    ASSERT_TRUE(testing::spin_gtk_until([&] {
      return (win = testing::main_window("Pending window")) && gtk_widget_get_mapped(GTK_WIDGET(win));
    }));
    WebKitWebView* view = testing::web_view_of(win);
    ASSERT_TRUE(
        testing::spin_gtk_until([&] { return eval(view, "String(typeof window.post)") == "function"; }));

    eval(view, "location.href = '" + silent + "'; 1");
    // Wait until the request has reached the silent server, then call the core from the page still shown.
    pollfd waiting{listener, POLLIN, 0};
    // The listener becomes readable when a connection is waiting. The zero timeout keeps poll()
    // from blocking the main loop that the navigation itself needs.
    ASSERT_TRUE(testing::spin_gtk_until([&] { return poll(&waiting, 1, 0) == 1; }));
    eval(view, "post({kind: 'invoke', id: 7, cmd: 'echo', args: {during: true}}); 1");
    std::string answers;
    EXPECT_TRUE(testing::spin_gtk_until([&] { return (answers = eval(view, "seen('answer')")) != "[]"; }));
    // The page still shown gets its answer although a navigation away from it has begun.
    EXPECT_EQ(answers, R"([{"kind":"answer","id":7,"ok":{"during":true}}])");

    // The page takes over closing, then its web process dies: the window must close again.
    eval(view,
         "post({kind: 'invoke', id: 8, cmd: 'plugin:event|listen', "
         "args: {event: 'tarvelin://close-requested'}}); 1");
    // The second answer, after the echo, confirms that the listener is registered. Ending the
    // process sooner would not test a page that had taken over closing.
    ASSERT_TRUE(
        testing::spin_gtk_until([&] { return json::parse(eval(view, "seen('answer')")).size() == 2; }));
    webkit_web_view_terminate_web_process(view);
    // The old page's post() died with its process, so finding the function again means that the
    // start page has been loaded anew. The new page has not asked to listen for closing.
    ASSERT_TRUE(
        testing::spin_gtk_until([&] { return eval(view, "String(typeof window.post)") == "function"; }));
    gtk_window_close(win);  // the loop ends when the window goes
  });
  // Closed after the loop has ended, so the pending navigation does not fail while the test still
  // depends on it.
  close(listener);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvelin
