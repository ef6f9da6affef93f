/*
 * Watches files and folders for a page through GIO file monitors and sends changes as JSON on the
 * channel the page named. watch() checks the arguments, builds a Watch with a monitor for each
 * target and, if recursive, its subfolders, and files it under the peer and a new id; close() and
 * forget_peer() erase it, which stops its monitors. GIO reports through the main loop to
 * Watch::changed(), which sends through the owner. Nothing here locks, so the calls and that loop
 * must share one thread.
 */
#include "shell/fs_watch.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "frontapi/channel.hpp"

namespace tarvelin::bridge {

namespace {

using nlohmann::json;

const char* event_type(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      return "create";
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      return "modify";
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      return "remove";
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED:
      return "rename";
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      return "attributes";
    default:
      return nullptr;
  }
}

std::string path_of(GFile* file) {
  char* p = file ? g_file_get_path(file) : nullptr;
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

}  // namespace

struct FsWatches::Watch {
  FsWatches* owner = nullptr;
  std::uint32_t channel = 0;
  bool recursive = false;
  std::vector<GFileMonitor*> monitors;

  ~Watch() {
    // Handlers are disconnected before the unref, so that a monitor still referenced elsewhere
    // cannot call into a freed Watch.
    for (GFileMonitor* m : monitors) {
      g_signal_handlers_disconnect_by_data(m, this);
      g_file_monitor_cancel(m);
      g_object_unref(m);
    }
  }

  bool add(const std::filesystem::path& path) {
    if (monitors.size() >= kMaxFoldersPerWatch) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    // Without WATCH_MOVES, GIO reports moves as separate deletes and creates, and the "rename"
    // type would not appear.
    GFileMonitor* m = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &err);
    g_object_unref(file);
    if (!m) {
      if (err) g_error_free(err);
      return false;
    }
    g_signal_connect(m, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile* f, GFile* other, GFileMonitorEvent e,
                                    gpointer self) { static_cast<Watch*>(self)->changed(f, other, e); }),
                     this);
    monitors.push_back(m);
    return true;
  }

  // Folders beneath `root`, without following links out of it.
  void add_tree(const std::filesystem::path& root) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code e;
      // is_directory() follows links, so links are ruled out separately. An entry that cannot be
      // examined is skipped through its own `e`, while a failed add(), as at the folder cap, ends
      // the walk and keeps what was added.
      if (it->is_directory(e) && !it->is_symlink(e) && !add(it->path())) return;
    }
  }

  void changed(GFile* file, GFile* other, GFileMonitorEvent event) {
    const char* type = event_type(event);
    if (!type) return;
    json paths = json::array({path_of(file)});
    // For a rename, `other` is the new path, so the page gets [old, new].
    if (other) paths.push_back(path_of(other));
    // A GIO folder monitor does not cover subfolders, so a folder created or moved in needs
    // monitors of its own, also for the folders it already holds. symlink_status() keeps a link to
    // a folder out.
    if (recursive && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN)) {
      const std::filesystem::path created(path_of(file));
      std::error_code ec;
      if (std::filesystem::is_directory(std::filesystem::symlink_status(created, ec))) {
        add(created);
        add_tree(created);
      }
    }
    owner->send_(channel,
                 json{{"type", type}, {"paths", paths}}.dump(-1, ' ', false, json::error_handler_t::replace));
  }
};

FsWatches::FsWatches(ChannelSend send) : send_(std::move(send)) {}
FsWatches::~FsWatches() = default;

Result<json> FsWatches::watch(const json& args, const ResolvedScopes& scopes, const AppPaths& paths,
                              std::uint64_t peer) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array() || args["paths"].empty())
    return CoreError::message("missing or invalid argument paths");
  std::vector<std::filesystem::path> targets;
  for (const json& p : args["paths"]) {
    if (!p.is_string()) return CoreError::message("missing or invalid argument paths");
    std::filesystem::path target(p.get<std::string>());
    if (!fs_path_allowed(scopes, paths, target))
      return CoreError::message("forbidden path: " + lossy_utf8(target.string()));
    targets.push_back(std::move(target));
  }
  auto channel = args.contains("onEvent") ? frontapi::parse_channel_ref(args["onEvent"]) : std::nullopt;
  if (!channel) return CoreError::message("missing or invalid argument onEvent");
  std::size_t mine = 0;
  for (const auto& [key, w] : watches_) mine += key.first == peer ? 1 : 0;
  if (mine >= kMaxWatchesPerPage) return CoreError::message("fs.watch: too many watches");

  // Until it is stored at the end, `w` is the sole owner, so an early return also cancels monitors
  // made for earlier targets. Signals carry the Watch's address, which does not change when the
  // pointer moves into the map.
  auto w = std::make_unique<Watch>();
  w->owner = this;
  w->channel = *channel;
  const json* options = args.contains("options") && args["options"].is_object() ? &args["options"] : nullptr;
  w->recursive = options && options->contains("recursive") && (*options)["recursive"].is_boolean() &&
                 (*options)["recursive"].get<bool>();
  for (const auto& target : targets) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec))
      return CoreError::message("failed to watch " + tarvelin::quoted(lossy_utf8(target.string())) +
                                ": no such file or directory");
    if (!w->add(target))
      return CoreError::message("failed to watch " + tarvelin::quoted(lossy_utf8(target.string())));
    if (w->recursive && std::filesystem::is_directory(target, ec)) w->add_tree(target);
  }
  std::uint32_t rid = 0;
  // Skips 0 and ids this peer still uses; another peer may hold the same number, since the key is
  // the pair.
  do {
    rid = ++last_rid_;
  } while (rid == 0 || watches_.contains({peer, rid}));
  watches_[{peer, rid}] = std::move(w);
  return json(rid);
}

// With the peer in the key, a page can close its own watches and no other's.
bool FsWatches::close(std::uint64_t peer, std::uint32_t rid) { return watches_.erase({peer, rid}) > 0; }

void FsWatches::forget_peer(std::uint64_t peer) {
  std::erase_if(watches_, [peer](const auto& entry) { return entry.first.first == peer; });
}

}  // namespace tarvelin::bridge
