/*
 * Decides what may be passed to the desktop's URI handler: absolute paths are rewritten as file
 * URIs, and other text must carry a listed scheme.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <array>

namespace tarvelin {

Result<std::string> opener_uri(std::string_view url) {
  const std::string text(url);
  if (!text.empty() && text.front() == '/') {
    gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
    if (!uri) return CoreError::message("refusing to open " + lossy_utf8(text));
    std::string out = uri;
    g_free(uri);
    return out;
  }
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  const std::string s = scheme ? scheme : "";
  g_free(scheme);
  constexpr std::array<std::string_view, 5> kAllowed = {"http", "https", "mailto", "tel", "file"};
  for (auto allowed : kAllowed) {
    if (g_ascii_strcasecmp(s.c_str(), std::string(allowed).c_str()) == 0) return text;
  }
  return CoreError::message("refusing to open " + lossy_utf8(text));
}

}  // namespace tarvelin
