#pragma once
// The application's own scheme, under which the window's pages are served.

#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kAppScheme = "tarvelin-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr const char* kStartUrl = "tarvelin-app://localhost/index.html";

// Whether the address is a page of our own scheme and host.
bool is_app_uri(std::string_view uri);

// Whether a page may hand this address to the system browser: http, https, mailto and tel only.
bool external_link_allowed(std::string_view uri);

}  // namespace tarvelin
