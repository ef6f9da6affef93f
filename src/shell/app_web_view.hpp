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

// What start-up changes in the process's environment when there is no GPU: this process then draws nothing
// with GL (the page is painted on the CPU and handed over in shared memory), yet the toolkit's visual probe
// and the engine's display probe would each load the GL driver (~100 ms). A variable the user set is kept.
struct GlEnvironment {
  bool disable_gdk_gl = false;    // GDK_GL=disable, for the whole run (web processes draw without GDK's GL)
  bool hide_egl_vendors = false;  // no EGL vendor for this process, until its first web process starts
};
GlEnvironment plan_gl_environment(bool gpu, const char* gdk_gl, const char* egl_vendor_files,
                                  const char* egl_vendor_dirs);

// Applies the plan for this machine. First thing in main: it changes the environment, so no other thread
// may be running yet.
void skip_gl_without_gpu();

// Gives the EGL vendors back to the environment if start-up hid them: a web process needs them to start.
// Done once the first web view exists, before it loads anything; later calls do nothing.
void restore_gl_vendors();

// A new web view (floating reference) over the process's one web context. `hooks` must outlive the view.
WebKitWebView* create_app_web_view(const std::optional<AppPaths>& paths, AppWebViewHooks* hooks);

}  // namespace tarvelin
