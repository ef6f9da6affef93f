#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: one window with a web view showing the application's
// scheme, the bridge to its page (bridge_hub.hpp), the GTK event loop on the main thread, menu bar, message
// and file dialogs, file drops, the close request and the system opener.
//
// Test-only: with TARVELIN_SCREENSHOT=<file.png> set, the shell saves a PNG of the main window once its
// page has loaded and been painted, prints "Screenshot of <page address> saved", then ends the event loop.
// With TARVELIN_STARTUP_TRACE=1 it prints "startup: <step>" as each start-up step happens, "window
// mapped" and "frame painted" among them, and with the screenshot "frame settled" (bench/startup.sh).

#include <cstdint>
#include <memory>

#include "app/shell.hpp"
#include "shell/asset_server.hpp"

namespace tarvelin {

class GtkShell final : public Shell {
 public:
  // Construct on the main thread; argc/argv go to GTK's option parsing when run() starts.
  GtkShell(int& argc, char**& argv);
  ~GtkShell() override;

  Result<AppPaths> paths() const override;
  int run(std::function<Result<void>()> setup) override;
  void quit() override;
  void post_to_main(std::function<void()> job) override;
  bool is_main_thread() const override;
  Result<void> deliver_event(const std::string& name, const std::string& payload_json) override;
  Result<void> deliver_channel(std::uint32_t id, const std::string& message_json) override;
  Result<void> set_menu(const std::vector<Submenu>& menu, std::function<void(std::string)> on_item) override;
  void show_message_dialog(const std::string& title, const std::string& message, DialogKind kind) override;
  void show_open_dialog(const OpenDialogOptions& options, OpenDialogDone done) override;
  Result<void> open_url(const std::string& url) override;
  void focus_window(const std::string& label) override;
  void set_context(ShellContext context) override;
  void set_invoke_handler(InvokeHandler handler) override;
  Result<void> keep_window_state(const std::filesystem::path& file) override;

  // What the window's scheme serves; by default the context's front end. Before run().
  void set_asset_server(AssetServer assets);
  // Also runs the browser test rig (rig_server.hpp) on 127.0.0.1:`port` (0: any free port) and prints
  // "Bridge listening on <address with token>" once it listens. Before run().
  void enable_bridge_rig(std::uint16_t port);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin
