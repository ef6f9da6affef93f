#pragma once
// The shell plug-in commands the pages call as "plugin:<plugin>|<command>": every call is first checked
// against the grants, then served here.
//   dialog|open             {options?: {title, multiple, directory, filters: [{name, extensions}],
//                           defaultPath}} (the options may also stand directly in the arguments)
//                           -> a path, a list of paths (multiple), or null when cancelled
//   path|basename           {path, ext?} -> the last component, without `ext` when it ends so
//   opener|open_url         {url} -> null; only addresses the opener's scope allows
//   event|listen            {event, ...} -> a listener id (events reach every page anyway); a listener of
//                           kCloseRequestedEvent makes closing the window the page's business
//   event|unlisten          {event, eventId} -> null
//   window|set_progress_bar {status?, progress?} or {value: {status?, progress?}} -> null; kept, not shown
//                           (GTK has no progress on the application icon)
//   app|version, app|name, app|identifier, app|shell_version -> text
//   blec|check_permissions  -> true (Linux asks no permission for Bluetooth LE)
//   fs|<command>            handed to the file-system commands, when the program has them
//   resources|close         {rid} -> null; closes a resource of the calling page (an open file), else fails

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "app/shell_access.hpp"
#include "shell/bridge_hub.hpp"

namespace tarvelin::bridge {

// Whether the grants allow the call, with the scopes it may use; the error is the refusal the page gets.
using PluginCheck = std::function<Result<ResolvedScopes>(const PluginCall& call)>;
// The file-system plug-in's commands, given the call and the scopes its grants allow.
using FsCommands =
    std::function<void(const PluginCall& call, const ResolvedScopes& scopes, InvokeResponder respond)>;

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
};

// Resources the shell holds for a page (open files): closing one, and closing all of a page that is gone.
struct PageResources {
  std::function<bool(PeerId peer, std::uint32_t rid)> close;
  std::function<void(PeerId peer)> forget_peer;
};

struct PluginHost {
  Shell* shell = nullptr;
  AppInfo app;
  PluginCheck check;        // required: no check, no call
  FsCommands fs;            // optional
  PageResources resources;  // optional
};

struct ProgressBar {
  std::string status;                // "none", "normal", "indeterminate", "paused", "error", or empty
  std::optional<unsigned> progress;  // 0 to 100
};

class PluginCommands : public std::enable_shared_from_this<PluginCommands> {
 public:
  static std::shared_ptr<PluginCommands> create(PluginHost host);

  // Serves one call; answers exactly once. On the main thread.
  void route(const PluginCall& call, InvokeResponder respond);
  // The hub's router over this object.
  PluginRouter router();

  // Drops the listeners of a page that is gone.
  void forget_peer(PeerId peer);
  // Whether closing the window is left to a page.
  bool close_intercepted() const;
  std::optional<ProgressBar> progress_bar() const;

 private:
  explicit PluginCommands(PluginHost host) : host_(std::move(host)) {}
  Result<std::string> serve(const PluginCall& call, const ResolvedScopes& scopes,
                            const InvokeResponder& respond, bool& answered);
  Result<std::string> listen(const PluginCall& call);
  Result<std::string> unlisten(const PluginCall& call);
  Result<std::string> set_progress_bar(const PluginCall& call);
  Result<std::string> close_resource(const PluginCall& call, const nlohmann::json& args);
  void open_dialog(const PluginCall& call, InvokeResponder respond);

  PluginHost host_;
  mutable std::mutex m_;
  std::uint32_t next_listener_ = 1;
  std::map<std::uint32_t, std::pair<PeerId, std::string>> listeners_;  // id -> (peer, event)
  std::optional<ProgressBar> progress_;
};

// The options of dialog|open from its arguments; fails on a value of the wrong type.
Result<OpenDialogOptions> open_dialog_options(const std::string& args_json);
// path|basename: the last component of `path` (trailing "/" ignored), without `ext` when it ends so.
Result<std::string> path_basename(std::string_view path, std::optional<std::string_view> ext);

}  // namespace tarvelin::bridge
