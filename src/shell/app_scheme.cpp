/*
 * Classifies addresses with GLib's URI parser: one check demands the application's exact origin,
 * the other compares just the scheme with a short list. Text that does not parse fails both.
 */
#include "shell/app_scheme.hpp"

#include <glib.h>

#include <array>
#include <string>

namespace tarvelin {

namespace {

std::string scheme_of(std::string_view uri) {
  const std::string text(uri);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  std::string out = scheme ? scheme : "";
  g_free(scheme);
  return out;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // A user name or an explicit port also disqualifies the address; -1 means no port was given. The
  // compared strings belong to parsed, so this must precede the unref.
  const bool ours = scheme && host && std::string_view(scheme) == kAppScheme &&
                    std::string_view(host) == kAppHost && !g_uri_get_userinfo(parsed) &&
                    g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ours;
}

bool external_link_allowed(std::string_view uri) {
  // Empty when there is no scheme, which matches no entry.
  const std::string scheme = scheme_of(uri);
  constexpr std::array<const char*, 4> kAllowed = {"http", "https", "mailto", "tel"};
  for (const char* allowed : kAllowed) {
    if (g_ascii_strcasecmp(scheme.c_str(), allowed) == 0) return true;
  }
  return false;
}

}  // namespace tarvelin
