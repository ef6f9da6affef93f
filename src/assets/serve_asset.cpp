/*
 * Turns a request address into a lookup path and tries up to four keys in the asset source, the
 * first hit winning. Because the start page is the last try, an unknown route still gets a page
 * for the client-side router.
 */
#include "assets/serve_asset.hpp"

#include <array>
#include <optional>

#include "assets/asset_mime.hpp"
#include "lib/utf8.hpp"
#include "logger/log.hpp"

namespace tarvelin {

namespace {

constexpr const char* kTarget = "app_lib::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the string: "%2F" at index 0 of a 3-character string
    // passes, since 2 < 3, and gives 2 * 16 + 15 = 47, a "/".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string asset_request_path(std::string_view request_path) {
  // Done before decoding, so a final "%2F" is not taken for the trailing slash. A plain "/"
  // becomes empty here and ends as "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = lossy_utf8(percent_decode(request_path));
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

Result<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path) {
  const std::string path = asset_request_path(request_path);
  const std::array<std::string, 4> tries{path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    if (i > 0) TLOG_DEBUG(kTarget, "Asset `{}` not found; fallback to {}", path, tries[i]);
    std::string key = "/" + tries[i];
    if (auto bytes = assets.get(key)) {
      // Must come before the return, which moves the bytes away.
      std::string mime(asset_media_type(path, *bytes));
      return ServedAsset{std::move(*bytes), std::move(mime), std::move(key)};
    }
  }
  auto error = CoreError::message("asset not found: " + quoted(path));
  TLOG_ERROR(kTarget, "{}", error.full_text());
  return error;
}

}  // namespace tarvelin
