#pragma once
// What the window's scheme and the test rig serve for a request path.

#include <functional>
#include <string>
#include <string_view>

#include "app/shell_context.hpp"
#include "assets/serve_asset.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Any thread. The path as requested ("/device/info", "/", "/static/x.js"), still percent-encoded.
using AssetServer = std::function<Result<ServedAsset>(std::string_view path)>;

// The placeholder page for every path: what the program shows until the front end is embedded.
AssetServer placeholder_asset_server();

// The server for this context's embedded front end, or the placeholder when it holds none.
AssetServer context_asset_server(const ShellContext& context);

}  // namespace tarvelin
