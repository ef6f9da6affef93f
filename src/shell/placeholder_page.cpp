/*
 * Copies the embedded index page into a static string on first call; later views share it, and a
 * missing asset gives an empty view.
 */
#include "shell/placeholder_page.hpp"

#include <string>

#include "assets/embedded_asset_store.hpp"

namespace tarvelin {

std::string_view placeholder_page_html() {
  static const std::string page = [] {
    const EmbeddedAssetStore store(assets::placeholder_asset_table());
    auto bytes = store.get("/index.html");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }();
  return page;
}

}  // namespace tarvelin
