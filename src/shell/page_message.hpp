#pragma once
// How message texts cross between the window's page and the core.
//   page -> core: the page dispatches kPagePostType with the message text as its detail; a script of our
//                 own, in an isolated world of the top frame, forwards it to the core's message handler.
//   core -> page: the core runs page_message_script in the page's main world; the page gets kPageMessageType
//                 with the message text as its detail and parses it.

#include <string>
#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kPagePostType = "tarvelin:post";
inline constexpr std::string_view kPageMessageType = "tarvelin:message";
inline constexpr const char* kBridgeWorld = "tarvelin-bridge";
inline constexpr const char* kBridgeHandler = "tarvelin";

// The script that hands `message_json` to the page. The text travels as a string literal of ASCII
// characters only, so it can never end the literal early or become script; invalid UTF-8 is replaced.
std::string page_message_script(std::string_view message_json);

// The script of the isolated world that forwards the page's posts (string details only) to the handler.
std::string bridge_forward_script();

}  // namespace tarvelin
