#pragma once
// The window's web view: pages of our scheme served by an AssetServer, website data kept in the
// application's folders, the bridge's script-message handler in an isolated world of the top frame, and
// navigation kept inside the application (other addresses go to the system browser).

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_paths.hpp"
#include "shell/asset_server.hpp"

namespace tarvelin {

struct AppWebViewHooks {
  AssetServer assets;
  // A message text the page posted, from a page of our scheme. On the main thread.
  std::function<void(std::string text)> on_message;
  // An address the page tried to show or open that is not ours. On the main thread.
  std::function<void(const std::string& uri)> open_external;
};

// Whether `dri` holds a render node this process may open: a GPU that draws the page. Without one, GL is
// emulated on the CPU (llvmpipe), where compositing costs seconds of shader compiling before the first
// frames.
bool gpu_render_node_present(const std::filesystem::path& dri = "/dev/dri");

// A new web view (floating reference) over the process's one web context. `hooks` must outlive the view.
WebKitWebView* create_app_web_view(const std::optional<AppPaths>& paths, AppWebViewHooks* hooks);

}  // namespace tarvelin
