#pragma once
// How the shell answers a request of its application scheme from the embedded front end, so that the
// front end's client-side routes work as plain addresses (/device/info -> "/device/info.html", anything
// unknown -> the start page).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/asset_source.hpp"
#include "lib/error.hpp"

namespace tarvelin {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;  // the file, unchanged
  std::string mime_type;            // from the request path and the content, not from the file served
  std::string key;                  // the key actually served ("/device/info.html")
};

// The request path as looked up: one trailing "/" dropped, percent-decoded (bytes that are not valid
// UTF-8 become U+FFFD), the leading "/" dropped; the empty path is "index.html".
std::string asset_request_path(std::string_view request_path);

// Serves `request_path` (the path of the request's address, "/device/info") from `assets`: the file
// itself, else path + ".html", else path + "/index.html", else "index.html", each fallback logged at debug
// level. Fails, logged at error level, only when even "index.html" is absent.
Result<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path);

}  // namespace tarvelin
