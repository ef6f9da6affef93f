#pragma once
// The seam between the core and the desktop shell (window, event loop, menu, dialogs, opener).
// The GTK + WebKitGTK implementation lives in src/shell; tests use a fake.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.hpp"
#include "app/shell_context.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// What every step that needs the running application answers before its shell is set.
inline constexpr std::string_view kNoAppHandleText = "APP_HANDLE 未初始化";
CoreError no_app_handle();

enum class DialogKind { Info, Warning, Error };

struct MenuItem {
  enum class Kind { Custom, Quit, Copy, Cut, Paste, SelectAll, Undo, Redo };
  Kind kind = Kind::Custom;
  std::string id;  // custom items only
  std::string label;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// A file-open dialog. Filters narrow the shown files by extension (without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;  // choose folders instead of files
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder to start in, or a file to preselect
};
// The chosen paths, or none when the user cancelled.
using OpenDialogDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

// Answers one command: its JSON result text, or an error whose plain form the front end gets.
using InvokeResponder = std::function<void(Result<std::string>)>;
// The command dispatcher: command name, JSON arguments, and the way to answer.
using InvokeHandler =
    std::function<void(const std::string& command, const std::string& args_json, InvokeResponder respond)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // The application's folders. Fails when they cannot be resolved.
  virtual Result<AppPaths> paths() const = 0;

  // Runs the event loop on the calling (main) thread; calls `setup` once when the loop is ready.
  // A failed setup aborts start-up: the shell reports "Failed to setup app: " + the error and exits.
  // Returns the process exit status when the loop ends.
  virtual int run(std::function<Result<void>()> setup) = 0;
  // Ends the event loop.
  virtual void quit() = 0;

  // Queues work for the main thread; callable from any thread, never blocks.
  virtual void post_to_main(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;

  // Hands an event (name, payload as JSON text) to every web view. Any thread, never blocks;
  // events from one thread arrive in order.
  virtual Result<void> deliver_event(const std::string& name, const std::string& payload_json) = 0;

  // Hands one message of a progress channel (the process-wide id the command was given) to the page that
  // owns the channel. Any thread, never blocks; messages of one channel arrive in order.
  virtual Result<void> deliver_channel(std::uint32_t id, const std::string& message_json) = 0;

  // Installs the menu bar; `on_item` gets the id of a chosen custom item, on the main thread.
  virtual Result<void> set_menu(const std::vector<Submenu>& menu,
                                std::function<void(std::string)> on_item) = 0;

  // Shows a message dialog with one OK button without waiting for the user.
  virtual void show_message_dialog(const std::string& title, const std::string& message, DialogKind kind) = 0;

  // Shows a file-open dialog without waiting for the user; `done` is called once, on the main thread.
  virtual void show_open_dialog(const OpenDialogOptions& options, OpenDialogDone done) = 0;

  // Opens a URL or file with the system's handler.
  virtual Result<void> open_url(const std::string& url) = 0;

  // Brings a window (by label, "main") to the front.
  virtual void focus_window(const std::string& label) = 0;

  // The context the windows are built from; given once, before run().
  virtual void set_context(ShellContext context) = 0;

  // Installs the command dispatcher; given once, before run(). It is called on the main thread.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;

  // Restores the main window's size, position and maximised state from `file` when the window is built,
  // and saves them there when the event loop ends. A missing or unreadable file means the defaults.
  virtual Result<void> keep_window_state(const std::filesystem::path& file) = 0;
};

}  // namespace tarvelin
