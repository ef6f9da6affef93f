/*
 * Builds the functions that answer page requests, from the embedded assets or with a fixed page.
 */
#include "shell/asset_server.hpp"

#include "shell/placeholder_page.hpp"

namespace tarvelin {

AssetServer placeholder_asset_server() {
  return [](std::string_view) -> Result<ServedAsset> {
    const std::string_view html = placeholder_page_html();
    return ServedAsset{std::vector<std::uint8_t>(html.begin(), html.end()), "text/html", "/index.html"};
  };
}

AssetServer context_asset_server(const ShellContext& context) {
  if (!context.assets) return placeholder_asset_server();
  // Captures the assets handle itself, so the server does not refer back to `context`.
  return [assets = context.assets](std::string_view path) { return serve_asset(*assets, path); };
}

}  // namespace tarvelin
