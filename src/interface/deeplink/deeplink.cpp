/*
 * Turns the payload of a deep-link event into URLs and acts on each by the "source" value in its
 * query. The listener asks for a context, handle_deep_link_event parses the payload, and
 * handle_deep_link picks the branch: emit an event on the shell or start a forum sign-in. The
 * sign-in moves to a detached thread, which blocks on the completer's coroutine and reports its
 * outcome through the log alone.
 */
#include "interface/deeplink/deeplink.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "logger/log.hpp"

namespace tarvelin {
namespace {

constexpr const char* kDeepLink = "app_lib::interface::deeplink";

constexpr int kLoginRuntimeThreads = 2;

// The result points into `query`, so it is valid only as long as that map. A key with an empty
// value is still found; null means the key is absent.
const std::string* find(const std::map<std::string, std::string>& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? nullptr : &it->second;
}

void start_forum_login(const DeepLinkContext& ctx, const std::map<std::string, std::string>& query) {
  const std::string* code = find(query, "code");
  const std::string* state = find(query, "state");
  if (!code || !state) {
    TLOG_ERROR(kDeepLink, "[DeepLink] Missing code or state in BandBBS callback");
    return;
  }
  // Neither the code nor the state reaches the log: both are sign-in secrets.
  TLOG_DEBUG(kDeepLink, "[DeepLink] BandBBS OAuth callback received");
  try {
    // std::thread copies the completer, code and state, so the detached thread needs neither `ctx`
    // nor `query` after this function returns.
    std::thread(deeplink_login_thread, ctx.complete_forum_login, *code, *state).detach();
  } catch (const std::system_error& e) {
    TLOG_ERROR(kDeepLink, "[DeepLink] cannot start the sign-in thread: {}", e.what());
  }
}

void emit_open_resource(Shell& shell, const std::map<std::string, std::string>& query) {
  const std::string* res = find(query, "res");
  const std::string* provider = find(query, "provider");
  if (!res || !provider) return;
  TLOG_INFO(kDeepLink, "[DeepLink] emitting open-resource");
  nlohmann::ordered_json payload = {{"resname", *res}, {"provider_name", *provider}};
  (void)emit_event(shell, "open-resource", payload);
}

void emit_ua_callback(Shell& shell, const std::map<std::string, std::string>& query) {
  const std::string* ua = find(query, "ua");
  if (!ua) return;
  TLOG_INFO(kDeepLink, "[DeepLink] emitting ua-callback");
  nlohmann::ordered_json payload = {{"ua", *ua}};
  (void)emit_event(shell, "ua-callback", payload);
}

}  // namespace

void handle_deep_link(const DeepLinkContext& ctx, const Url& url) {
  // The query is left out because a sign-in link carries its code and state there.
  TLOG_INFO(kDeepLink, "[DeepLink] handle link: {}", url.without_query());
  if (!ctx.shell) {
    TLOG_ERROR(kDeepLink, "{}，无法处理 deeplink", kNoAppHandleText);
    return;
  }
  const auto query = query_map(url);
  const std::string* source = find(query, "source");
  if (!source) return;
  if (*source == "bandbbs") {
    start_forum_login(ctx, query);
  } else if (*source == "deviceQr") {
    (void)emit_event(*ctx.shell, "deviceQr", url.as_str());
  } else if (*source == "res") {
    emit_open_resource(*ctx.shell, query);
  } else if (*source == "getUa") {
    emit_ua_callback(*ctx.shell, query);
  }
}

void deeplink_login_thread(ForumLoginCompleter complete, std::string code, std::string state) {
  // Optional so that the pool can be built inside the try block, where a failure to start its
  // threads is caught, and still outlive it.
  std::optional<asio::thread_pool> runtime;
  try {
    runtime.emplace(kLoginRuntimeThreads);
  } catch (const std::exception& e) {
    TLOG_ERROR(kDeepLink, "[DeepLink] cannot build the sign-in runtime: {}", e.what());
    return;
  }
  // Stays empty both when there is no completer and when the completer answers nullopt; the two
  // cases share one log message below. An exception counts as a failed sign-in instead.
  std::optional<Result<void>> outcome;
  std::string failure;
  try {
    if (complete) {
      // get() blocks this thread until the coroutine ends and rethrows here whatever it threw.
      outcome = asio::co_spawn(*runtime, complete(std::move(code), std::move(state)), asio::use_future).get();
    }
  } catch (const std::exception& e) {
    outcome = Result<void>(CoreError::message(e.what()));
  }
  runtime->join();
  if (!outcome) {
    TLOG_ERROR(kDeepLink, "[DeepLink] BandBBS provider not found");
  } else if (outcome->ok()) {
    TLOG_INFO(kDeepLink, "[DeepLink] BandBBS authorization successful");
  } else {
    TLOG_ERROR(kDeepLink, "[DeepLink] BandBBS authorization failed: {}", outcome->error().plain_text());
  }
}

void handle_deep_link_event(const DeepLinkContext& ctx, const std::string& payload_json) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an array and so
  // ends at the next check.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return;
  // Links are collected first and routed afterwards, so one bad element stops them all: an array
  // of a valid link and the number 5 routes nothing.
  std::vector<Url> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = Url::parse(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) handle_deep_link(ctx, url);
}

ListenerId register_deep_link_listener(std::function<DeepLinkContext()> ctx) {
  return listen(std::string(kDeepLinkEvent), [ctx = std::move(ctx)](const std::string& payload) {
    handle_deep_link_event(ctx(), payload);
  });
}

}  // namespace tarvelin
