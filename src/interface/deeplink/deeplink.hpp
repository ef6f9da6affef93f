#pragma once
// Routing of links of the "tarvelin://" scheme by their query key "source".

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "app/events.hpp"
#include "app/shell.hpp"
#include "lib/error.hpp"
#include "tools/url.hpp"

namespace tarvelin {

// Completes a forum sign-in with the code and state of its callback link, on the sign-in thread's own
// runtime. Answers nullopt when no forum account provider ("bandbbs") is registered.
using ForumLoginCompleter =
    std::function<asio::awaitable<std::optional<Result<void>>>(std::string code, std::string state)>;

struct DeepLinkContext {
  // Null while the application handle is not stored yet.
  Shell* shell = nullptr;
  // Empty: accounts are not available, so the provider counts as not registered.
  ForumLoginCompleter complete_forum_login;
};

// Routes one link; returns at once. A forum sign-in continues on a detached thread of its own.
void handle_deep_link(const DeepLinkContext& ctx, const Url& url);

// Body of the forum sign-in thread: runs the completion on a private runtime and logs its outcome.
void deeplink_login_thread(ForumLoginCompleter complete, std::string code, std::string state);

// Handles the payload of the shell event "deep-link://new-url": a JSON array of link texts. Anything else, or
// any element that is not an absolute URL, drops the whole event without a message.
void handle_deep_link_event(const DeepLinkContext& ctx, const std::string& payload_json);

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// Links of the program's own URL scheme begin with this.
inline constexpr std::string_view kDeepLinkPrefix = "tarvelin://";

// Listens for kDeepLinkEvent; `ctx` is asked for the context at each event.
ListenerId register_deep_link_listener(std::function<DeepLinkContext()> ctx);

}  // namespace tarvelin
