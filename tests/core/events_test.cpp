/*
 * Checks the way of an event from emit_event to its receivers: the name is tested, the payload
 * becomes JSON text, the shell records it, and listeners of that name get the same text. A refusal
 * at any of these steps must stop the event before a listener hears it. Listeners are registered
 * apart from the shell, so each test removes its own, while its FakeShell starts with an empty
 * record.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_shell.hpp"
#include "core/helpers_events.hpp"
#include "core/startup_child.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {
namespace {

using testing::EventList;
using testing::events_of;

TEST(EventName, LettersDigitsOfAnyScriptAndFourMarks) {
  // Letters and numbers of any script pass, together with the marks '-', '/', ':' and '_'. The
  // last two names are not valid UTF-8: a byte that can never occur, and a three-byte character
  // cut after its second byte.
  const std::pair<std::string, bool> cases[] = {
      {"device-connected", true},
      {"menubar_open_wf", true},
      {"deep-link://new-url", true},
      {"设备已连接", true},
      {"événement", true},
      {"٣Ⅻ²", true},  // decimal, letter and other numbers
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"a\nb", false},
      {"a$", false},
      {"a\"", false},
      {"\xFF", false},
      {"a\xE4\xBD", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_event_name(name), valid) << name;
}

// A null payload and an empty string differ: the first is sent as null, the second as a quoted
// empty string. Records keep their field order, and a whole number in a floating-point field keeps
// its decimal part, so 0 is sent as 0.0.
TEST(EmitEvent, PayloadForms) {
  FakeShell shell(AppPaths{});
  ASSERT_TRUE(emit_event(shell, "device-connected", nullptr).ok());
  ASSERT_TRUE(emit_event(shell, "menubar_about", std::string()).ok());
  ASSERT_TRUE(emit_event(shell, "open_file", FileOpen{"/tmp/a face.bin", "watchface"}).ok());
  ASSERT_TRUE(emit_event(shell, "ua-callback", nlohmann::ordered_json{{"ua", "Mozilla \"5\""}}).ok());
  ASSERT_TRUE(emit_event(shell, "plugin-update-settings-page", std::string("天气")).ok());
  ASSERT_TRUE(emit_event(shell, "network-speed", NetWorkSpeed{1536.5, 0}).ok());
  EXPECT_EQ(events_of(shell), (EventList{
                                  {"device-connected", "null"},
                                  {"menubar_about", "\"\""},
                                  {"open_file", R"({"path":"/tmp/a face.bin","file_type":"watchface"})"},
                                  {"ua-callback", R"({"ua":"Mozilla \"5\""})"},
                                  {"plugin-update-settings-page", "\"天气\""},
                                  {"network-speed", R"({"write":1536.5,"read":0.0})"},
                              }));
}

TEST(EmitEvent, RefusalsDeliverNothing) {
  FakeShell shell(AppPaths{});
  int heard = 0;
  // Listening is possible under a name that cannot be emitted; the listener is there to notice a
  // delivery that should not happen.
  const auto id = listen("bad name", [&](const std::string&) { ++heard; });
  auto r = emit_event(shell, "bad name", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(),
            "invalid event name \"bad name\": only letters, digits, '-', '/', ':' and '_' are allowed");

  const auto id2 = listen("text", [&](const std::string&) { ++heard; });
  auto bad_text = emit_event(shell, "text", std::string("\xFF"));
  ASSERT_FALSE(bad_text.ok());
  EXPECT_NE(bad_text.error().plain_text().find("invalid UTF-8"), std::string::npos);

  // From here the shell itself refuses. The payload is valid this time, so the error can only come
  // from the delivery, and its text is passed on unchanged.
  shell.fail_delivery("web view gone");
  auto refused = emit_event(shell, "text", std::string("ok"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().plain_text(), "web view gone");

  // Checked after all three refusals: neither the shell nor a listener received anything.
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(heard, 0);
  unlisten(id);
  unlisten(id2);
}

TEST(EmitEvent, ListenersOfTheNameGetThePayloadText) {
  FakeShell shell(AppPaths{});
  std::vector<std::string> a, b;
  const auto id_a = listen("deep-link://new-url", [&](const std::string& p) { a.push_back(p); });
  const auto id_b = listen("other", [&](const std::string& p) { b.push_back(p); });
  ASSERT_TRUE(emit_event(shell, "deep-link://new-url", nlohmann::ordered_json::array({"tarvelin://x"})).ok());
  EXPECT_EQ(a, std::vector<std::string>{R"(["tarvelin://x"])"});
  EXPECT_TRUE(b.empty());

  // The first removal reports true and the second false, as the id is then unknown. The event
  // emitted next must not reach the removed listener, so the list stays at one entry.
  EXPECT_TRUE(unlisten(id_a));
  EXPECT_FALSE(unlisten(id_a));
  ASSERT_TRUE(emit_event(shell, "deep-link://new-url", nullptr).ok());
  EXPECT_EQ(a.size(), 1u);
  unlisten(id_b);
}

// The inner event is emitted while the outer one is still being handed out, which would block if a
// plain lock were held during listener calls. The outer event is recorded first.
TEST(EmitEvent, ListenerMayEmitItself) {
  FakeShell shell(AppPaths{});
  const auto id = listen("first", [&](const std::string&) { (void)emit_event(shell, "second", nullptr); });
  ASSERT_TRUE(emit_event(shell, "first", nullptr).ok());
  unlisten(id);
  EXPECT_EQ(events_of(shell), (EventList{{"first", "null"}, {"second", "null"}}));
}

// Four threads send 200 events each through one shell. They may interleave freely, but within one
// thread the numbers must come in the order sent, and none of the 800 may be lost.
TEST(EmitEvent, EventsOfOneThreadKeepTheirOrder) {
  FakeShell shell(AppPaths{});
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        (void)emit_event(shell, "network-speed", nlohmann::ordered_json{{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  const auto events = shell.events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& e : events) {
    const auto j = nlohmann::json::parse(e.payload_json);
    const int t = j["t"];
    // next[t] is the number expected from thread t. After its events 0 and 1 it holds 2, so a
    // skipped, repeated or swapped event fails here.
    EXPECT_EQ(j["i"].get<int>(), next[t]++);
  }
}

TEST(EmitEvent, ThroughTheShellProvider) {
  // In a child: the provider is set once per process.
  auto r = testing::run_in_child([](std::string& report) {
    // Static storage lets the provider below read the pointer without a capture, and the pointer
    // can change after the provider has been set.
    static std::atomic<Shell*> shell_ptr{nullptr};
    const auto emit = [] {
      auto e = emit_event("device-disconnected", nullptr);
      return e.ok() ? std::string("ok") : e.error().plain_text();
    };
    report += "none=" + std::to_string(current_shell() == nullptr) + "\n";
    report += "before=" + emit() + "\n";
    report += "first_set=" + std::to_string(set_shell_provider([] { return shell_ptr.load(); })) + "\n";
    // The second provider is refused and the first stays in force: the later emit succeeds, which
    // it could not with a provider that returns null.
    report +=
        "second_set=" + std::to_string(set_shell_provider([] { return static_cast<Shell*>(nullptr); })) +
        "\n";
    // A provider that returns null gives the same error as no provider at all.
    report += "empty=" + emit() + "\n";
    FakeShell shell(AppPaths{});
    shell_ptr = &shell;
    report += "set=" + emit() + "\n";
    for (const auto& [name, payload] : events_of(shell)) report += "event=" + name + " " + payload + "\n";
    return 0;
  });
  // The exit code is checked first, so a child that failed is shown with its error output rather
  // than as a difference in the report.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.report,
            "none=1\nbefore=APP_HANDLE 未初始化\nfirst_set=1\nsecond_set=0\nempty=APP_HANDLE 未初始化\n"
            "set=ok\nevent=device-disconnected null\n");
}

}  // namespace
}  // namespace tarvelin
