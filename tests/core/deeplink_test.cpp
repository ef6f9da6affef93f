/*
 * Sends links through handle_deep_link, directly or by way of the shell event, and judges them by
 * the events a FakeShell recorded and by the captured log. Links that only emit an event are
 * finished when the call returns, so their events are compared at once. The forum callback
 * finishes on another thread, so its tests wait for a log line before they look at results or
 * change the completer.
 */
#include "interface/deeplink/deeplink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/events.hpp"
#include "app/fake_shell.hpp"
#include "core/helpers_events.hpp"
#include "core/helpers_log_capture.hpp"

namespace tarvelin {
namespace {

constexpr auto err = log::Level::Error;
constexpr auto info = log::Level::Info;
using testing::EventList;
using testing::events_of;

// The context is built anew for each routed link, so a test sets completer_ first and then calls
// route. The log capture is declared first and therefore destroyed last, after the shell and the
// completer.
class DeepLink : public ::testing::Test {
 protected:
  DeepLinkContext ctx() { return DeepLinkContext{&shell_, completer_}; }
  void route(const std::string& link) {
    auto url = Url::parse(link);
    // A fatal assertion leaves only this helper: the link is not handled, but the calling test
    // goes on with a failure recorded.
    ASSERT_TRUE(url.ok()) << link;
    handle_deep_link(ctx(), *url);
  }

  testing::LogCapture log_;
  FakeShell shell_{AppPaths{}};
  ForumLoginCompleter completer_;
};

TEST_F(DeepLink, RoutesBySource) {
  struct Case {
    std::string link;
    EventList events;
  };
  // A device link is passed on whole and still encoded, as one JSON string. The other sources emit
  // decoded values: "Neon+Face" becomes "Neon Face", and of two provider values the last one
  // counts. A missing field or an unknown source gives no event.
  const Case cases[] = {
      {"tarvelin://qr?source=deviceQr&mac=AA%3ABB",
       {{"deviceQr", R"("tarvelin://qr?source=deviceQr&mac=AA%3ABB")"}}},
      {"tarvelin://x?source=res&res=Neon+Face&provider=official",
       {{"open-resource", R"({"resname":"Neon Face","provider_name":"official"})"}}},
      {"tarvelin://x?source=res&res=%E8%A1%A8%E7%9B%98&provider=a&provider=bandbbs",
       {{"open-resource", R"({"resname":"表盘","provider_name":"bandbbs"})"}}},
      {"tarvelin://x?source=res&res=only", {}},
      {"tarvelin://x?source=res&provider=only", {}},
      {"tarvelin://x?source=getUa&ua=Mozilla%2F5.0+(X11%3B+Linux)",
       {{"ua-callback", R"j({"ua":"Mozilla/5.0 (X11; Linux)"})j"}}},
      {"tarvelin://x?source=getUa", {}},
      {"tarvelin://x?source=other&ua=x", {}},
      {"tarvelin://x?ua=x", {}},
      {"tarvelin://x", {}},
      // Only the query decides: scheme, host and path play no part.
      {"other-scheme://any/where/at/all?ua=x&source=getUa", {{"ua-callback", R"({"ua":"x"})"}}},
  };
  // Each case gets its own shell, so the comparison also catches an event that was not expected.
  for (const auto& c : cases) {
    FakeShell shell(AppPaths{});
    auto url = Url::parse(c.link);
    ASSERT_TRUE(url.ok()) << c.link;
    handle_deep_link(DeepLinkContext{&shell, {}}, *url);
    EXPECT_EQ(events_of(shell), c.events) << c.link;
  }
}

TEST_F(DeepLink, LogsTheLinkWithoutItsQueryAndNoQueryValues) {
  route("tarvelin://cb/path?source=res&res=secret-res&provider=secret-prov#frag-token");
  route("tarvelin://cb/path?source=getUa&ua=secret-ua");
  EXPECT_TRUE(log_.has(info, "[DeepLink] handle link: tarvelin://cb/path", "app_lib::interface::deeplink"));
  EXPECT_TRUE(log_.has(info, "[DeepLink] emitting open-resource"));
  EXPECT_TRUE(log_.has(info, "[DeepLink] emitting ua-callback"));
  // The list also holds the fragment and the text "source=", so neither the query's names nor what
  // follows it may reach any log line, at any level.
  for (const char* secret : {"secret-res", "secret-prov", "frag-token", "secret-ua", "source="}) {
    EXPECT_FALSE(log_.mentions(secret)) << secret;
  }
}

TEST_F(DeepLink, WithoutTheApplicationHandleNothingIsRouted) {
  auto url = Url::parse("tarvelin://x?source=deviceQr");
  handle_deep_link(DeepLinkContext{nullptr, {}}, *url);
  EXPECT_TRUE(log_.has(err, "APP_HANDLE 未初始化，无法处理 deeplink"));
}

// The completer blocks until the test releases it, which happens only after route has returned.
// Were it run on the calling thread, route would never come back.
TEST_F(DeepLink, ForumCallbackCompletesOnItsOwnThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> ran_on;
  std::string got_code, got_state;
  completer_ = [&](std::string code, std::string state) -> asio::awaitable<std::optional<Result<void>>> {
    got_code = code;
    got_state = state;
    ran_on.set_value(std::this_thread::get_id());
    released.wait();
    co_return Result<void>();
  };
  route("tarvelin://login?source=bandbbs&code=the-code-123&state=the-state-456");
  // handle_deep_link has returned while the completion still waits.
  auto on = ran_on.get_future();
  // A bounded wait turns a completer that never starts into a failure instead of a hang.
  ASSERT_EQ(on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id());
  EXPECT_FALSE(log_.mentions("authorization successful"));
  release.set_value();
  // The success line is written by the other thread after the release, so it has to be waited for.
  // The two strings were stored before ran_on was set, and on.get() orders those writes before the
  // reads below.
  EXPECT_TRUE(log_.wait_for(info, "[DeepLink] BandBBS authorization successful"));
  EXPECT_EQ(got_code, "the-code-123");
  EXPECT_EQ(got_state, "the-state-456");
  EXPECT_FALSE(log_.mentions("the-code-123"));
  EXPECT_FALSE(log_.mentions("the-state-456"));
  EXPECT_TRUE(events_of(shell_).empty());
}

// The completer has two ways to fail: an error in the result, or no result at all, which stands
// for a provider that does not exist.
TEST_F(DeepLink, ForumCompletionOutcomesAreLogged) {
  completer_ = [](std::string, std::string) -> asio::awaitable<std::optional<Result<void>>> {
    co_return Result<void>(CoreError::library("token endpoint said no").context("Invalid state parameter"));
  };
  route("tarvelin://x?source=bandbbs&code=c&state=s");
  EXPECT_TRUE(log_.wait_for(err, "[DeepLink] BandBBS authorization failed: Invalid state parameter"));
  // Only the outermost context reaches the log; the cause below it, which may quote a server's
  // answer, stays out.
  EXPECT_FALSE(log_.mentions("token endpoint said no"));

  // The completer is replaced only once the first outcome has been logged, so the two runs do not
  // mix.
  completer_ = [](std::string, std::string) -> asio::awaitable<std::optional<Result<void>>> {
    co_return std::nullopt;
  };
  route("tarvelin://x?source=bandbbs&code=c&state=s");
  EXPECT_TRUE(log_.wait_for(err, "[DeepLink] BandBBS provider not found"));
}

// completer_ is left empty here, and an empty function is reported just like one that returns no
// result.
TEST_F(DeepLink, WithoutAccountsTheProviderIsNotFound) {
  route("tarvelin://x?source=bandbbs&code=c&state=s");
  EXPECT_TRUE(log_.wait_for(err, "[DeepLink] BandBBS provider not found"));
}

TEST_F(DeepLink, ForumCallbackWithoutCodeOrStateStartsNothing) {
  // Atomic because the completer counts on a thread other than the one that reads the total.
  std::atomic<int> calls{0};
  completer_ = [&](std::string, std::string) -> asio::awaitable<std::optional<Result<void>>> {
    ++calls;
    co_return Result<void>();
  };
  route("tarvelin://x?source=bandbbs&code=c");
  route("tarvelin://x?source=bandbbs&state=s");
  // Two lines for each of the two refused links. An exact count also catches an outcome logged by
  // a completion that should not have started.
  EXPECT_EQ(log_.lines().size(), 4u);
  EXPECT_TRUE(log_.has(err, "[DeepLink] Missing code or state in BandBBS callback"));
  // A thread started by mistake would have run by the time a completed one has.
  route("tarvelin://x?source=bandbbs&code=c&state=s");
  EXPECT_TRUE(log_.wait_for(info, "authorization successful"));
  EXPECT_EQ(calls.load(), 1);
}

// The array is taken whole or not at all: in the second and third cases the valid first link emits
// nothing because the element after it is no URL. An empty array is accepted and has nothing to
// route.
TEST_F(DeepLink, ShellEventNeedsAnArrayOfAbsoluteUrls) {
  const std::pair<std::string, EventList> cases[] = {
      {R"(["tarvelin://a?source=getUa&ua=1","tarvelin://b?source=getUa&ua=2"])",
       {{"ua-callback", R"({"ua":"1"})"}, {"ua-callback", R"({"ua":"2"})"}}},
      {R"(["tarvelin://a?source=getUa&ua=1","not a url"])", {}},
      {R"(["tarvelin://a?source=getUa&ua=1",5])", {}},
      {R"("tarvelin://a?source=getUa&ua=1")", {}},
      {R"({"url":"tarvelin://a?source=getUa&ua=1"})", {}},
      {"not json", {}},
      {"[]", {}},
  };
  for (const auto& [payload, events] : cases) {
    FakeShell shell(AppPaths{});
    handle_deep_link_event(DeepLinkContext{&shell, {}}, payload);
    EXPECT_EQ(events_of(shell), events) << payload;
  }
}

TEST_F(DeepLink, ListenerTakesTheShellEvent) {
  // The listener captures this fixture and is registered outside it, so it must be removed before
  // the test ends.
  const auto id = register_deep_link_listener([this] { return DeepLinkContext{&shell_, {}}; });
  ASSERT_TRUE(
      emit_event(shell_, kDeepLinkEvent, nlohmann::ordered_json::array({"tarvelin://q?source=deviceQr"}))
          .ok());
  unlisten(id);
  // The shell records the incoming event before the listener runs, so the event derived from it
  // comes second.
  EXPECT_EQ(events_of(shell_), (EventList{{"deep-link://new-url", R"(["tarvelin://q?source=deviceQr"])"},
                                          {"deviceQr", R"("tarvelin://q?source=deviceQr")"}}));
}

}  // namespace
}  // namespace tarvelin
