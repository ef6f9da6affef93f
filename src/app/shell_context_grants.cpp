/*
 * Builds the access table that check_plugin_call reads, mainly from two constant tables. One
 * describes the commands of the plug-ins and becomes catalogues; the other lists the commands
 * granted and becomes `allowed`. Neither is derived from the other and the check reads no
 * catalogue, so a place in a default set does not make a command callable. Scope ids in the grant
 * rows refer to the command scopes filled in at the end, while global scopes belong to a plug-in
 * by name. Nothing is put in `denied`: a command without a grant is refused anyway.
 */
#include <initializer_list>
#include <string_view>
#include <vector>

#include "app/shell_context.hpp"

namespace tarvelin {

namespace {

using nlohmann::json;

// The views point at string literals, which live for the whole run; a view of a temporary string
// would dangle. A name in `defaults` must be in `commands` too, or the default set would name a
// permission that catalogue_of does not create.
struct PluginCommands {
  std::string_view plugin;
  std::string_view about;
  std::vector<std::string_view> commands;  // every command the plug-in has
  std::vector<std::string_view> defaults;  // the commands of its default set
};

// Used in kWindowCommands, as the default set of "window" and as a row of kGrantRows, so a name
// added here becomes callable from the main window at once. The constants below copy this list and
// are set up in the order they are written, so it has to stay above them.
const std::vector<std::string_view> kWindowQueries = {"get_all_windows",    "scale_factor",
                                                      "inner_position",     "outer_position",
                                                      "inner_size",         "outer_size",
                                                      "is_fullscreen",      "is_minimized",
                                                      "is_maximized",       "is_focused",
                                                      "is_decorated",       "is_resizable",
                                                      "is_maximizable",     "is_minimizable",
                                                      "is_closable",        "is_visible",
                                                      "is_enabled",         "title",
                                                      "current_monitor",    "primary_monitor",
                                                      "monitor_from_point", "available_monitors",
                                                      "cursor_position",    "theme",
                                                      "is_always_on_top",   "internal_toggle_maximize"};

std::vector<std::string_view> joined(std::vector<std::string_view> a,
                                     const std::vector<std::string_view>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 26 queries come first, then 12 commands that act on a window. Of those 12, set_progress_bar
// and start_dragging have a grant row; the others, such as close, are in the catalogue but refused
// when called.
const std::vector<std::string_view> kWindowCommands =
    joined(kWindowQueries, {"set_progress_bar", "start_dragging", "set_title", "set_size", "set_position",
                            "minimize", "maximize", "unmaximize", "show", "hide", "close", "destroy"});

// Command list, default set and grant row of "blec" at once, as kMenuCommands and kTrayCommands
// are for their plug-ins: a name added to one of them is granted along with the rest.
const std::vector<std::string_view> kBlecDefaults = {"scan",
                                                     "stop_scan",
                                                     "connect",
                                                     "disconnect",
                                                     "connection_state",
                                                     "scanning_state",
                                                     "list_services",
                                                     "send",
                                                     "send_string",
                                                     "read",
                                                     "read_string",
                                                     "subscribe",
                                                     "subscribe_string",
                                                     "unsubscribe",
                                                     "get_connected_device",
                                                     "get_adapter_state"};

const std::vector<std::string_view> kMenuCommands = {"new",
                                                     "append",
                                                     "prepend",
                                                     "insert",
                                                     "remove",
                                                     "remove_at",
                                                     "items",
                                                     "get",
                                                     "popup",
                                                     "create_default",
                                                     "set_as_app_menu",
                                                     "set_as_window_menu",
                                                     "set_as_help_menu",
                                                     "set_as_windows_menu",
                                                     "text",
                                                     "set_text",
                                                     "is_enabled",
                                                     "set_enabled",
                                                     "set_accelerator",
                                                     "is_checked",
                                                     "set_checked",
                                                     "set_icon"};

const std::vector<std::string_view> kTrayCommands = {"new",
                                                     "get_by_id",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible",
                                                     "set_temp_dir_path"};

// Feeds the catalogue alone. The grants of "fs" are written out in kGrantRows, where reading and
// writing commands carry different scope ids, so a command added here is refused until a row there
// names it.
const std::vector<std::string_view> kFsCommands = {"exists",
                                                   "read_dir",
                                                   "read_file",
                                                   "read_text_file",
                                                   "read_text_file_lines",
                                                   "read_text_file_lines_next",
                                                   "stat",
                                                   "lstat",
                                                   "fstat",
                                                   "read",
                                                   "open",
                                                   "seek",
                                                   "watch",
                                                   "unwatch",
                                                   "copy_file",
                                                   "create",
                                                   "truncate",
                                                   "remove",
                                                   "rename",
                                                   "write_file",
                                                   "write_text_file",
                                                   "mkdir"};

// An empty last list leaves the plug-in without a default set, as with "fs". Each plug-in takes
// one row: emplace in build_access_control keeps the first and would drop a second of the same
// name.
const PluginCommands kPlugins[] = {
    {"app",
     "Application identity and version",
     {"version", "name", "identifier", "shell_version", "show", "hide"},
     {"version", "name", "identifier", "shell_version"}},
    {"blec", "Bluetooth Low Energy central", kBlecDefaults, kBlecDefaults},
    {"crash-report", "Crash reports of the program", {"save_report", "last_report"}, {}},
    {"deep-link",
     "Links opened with the program's scheme",
     {"get_current", "register", "unregister"},
     {"get_current"}},
    {"dialog",
     "Message and file dialogs",
     {"ask", "confirm", "message", "open", "save"},
     {"ask", "confirm", "message", "open", "save"}},
    {"event",
     "Events between the front end and the core",
     {"emit", "emit_to", "listen", "unlisten"},
     {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", "Files and folders", kFsCommands, {}},
    {"geolocation",
     "Position and its permission",
     {"check_permissions", "request_permissions", "get_current_position", "watch_position", "clear_watch"},
     {}},
    {"image",
     "Images from bytes or files",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"log", "Log records from the front end", {"log"}, {"log"}},
    {"menu", "Menus and menu items", kMenuCommands, kMenuCommands},
    {"opener",
     "Opening addresses and files with the system",
     {"open_url", "open_path", "reveal_item_in_dir"},
     {"open_url", "reveal_item_in_dir"}},
    {"os",
     "Operating-system information",
     {"platform", "version", "family", "os_type", "arch", "exe_extension", "locale", "hostname"},
     {"platform", "version", "family", "os_type", "arch", "exe_extension", "locale", "hostname"}},
    {"path",
     "Path names and named folders",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", "Resources held by the shell", {"close"}, {"close"}},
    {"tray", "Tray icons", kTrayCommands, kTrayCommands},
    {"webview",
     "Web views",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
      "set_webview_size", "set_webview_position", "webview_close"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", "Windows", kWindowCommands, kWindowQueries},
    {"window-state",
     "The saved size and position of windows",
     {"filename", "restore_state", "save_window_state"},
     {"filename", "restore_state", "save_window_state"}},
};

// Turns each command into an allow and a deny permission, filed under its own identifier, so map
// key and identifier must stay equal. For "opener", 3 commands give 6 permissions, and the default
// set names "allow-open_url" and "allow-reveal_item_in_dir".
PermissionCatalogue catalogue_of(const PluginCommands& p) {
  PermissionCatalogue c;
  std::vector<std::string> defaults;
  for (std::string_view cmd : p.commands) {
    const std::string name(cmd);
    c.permissions["allow-" + name] = {"allow-" + name, "Allows the " + name + " command", {name}, {}, {}};
    c.permissions["deny-" + name] = {"deny-" + name, "Denies the " + name + " command", {}, {name}, {}};
  }
  for (std::string_view cmd : p.defaults) defaults.push_back("allow-" + std::string(cmd));
  if (!defaults.empty())
    c.default_set = PermissionSet{"default", std::string(p.about) + ": default", defaults};
  return c;
}

// The core's default set only names the default sets of its own plug-ins.
PermissionCatalogue core_catalogue() {
  // The names have the form plug-in:set and are kept as plain text. Nothing here checks them
  // against kPlugins, so renaming a plug-in there needs a change here too.
  PermissionCatalogue c;
  c.default_set =
      PermissionSet{"default",
                    "The shell core's default permissions",
                    {"app:default", "event:default", "image:default", "menu:default", "path:default",
                     "resources:default", "tray:default", "webview:default", "window:default"}};
  return c;
}

PermissionCatalogue spp_catalogue() {
  PermissionCatalogue c;
  c.permissions["allow-ping"] = {"allow-ping", "Allows the ping command", {"ping"}, {}, {}};
  c.permissions["deny-ping"] = {"deny-ping", "Denies the ping command", {}, {"ping"}, {}};
  c.default_set = PermissionSet{"default", "Allows ping", {"allow-ping"}};
  return c;
}

// The doubled braces make an object with one member; single ones would make an array of two
// strings, in which pattern_text finds no "path" field.
json path_entry(std::string_view pattern) { return json{{"path", pattern}}; }

ScopeSet folder_and_beneath(std::initializer_list<std::string_view> vars) {
  ScopeSet s;
  for (std::string_view v : vars) {
    s.allow.push_back(path_entry(v));
    s.allow.push_back(path_entry(std::string(v) + "/**"));
  }
  return s;
}

// One row per granted command; every scope id in `grants` is one grant (none: the global scope only).
struct GrantRow {
  std::string_view plugin;
  std::vector<std::string_view> commands;
  // Each command of the row gets all of these: mkdir with {kGlobal, 2} ends up with two grants
  // under one key. An empty list would create the key without a grant, and the call would be
  // refused.
  std::vector<std::optional<std::uint64_t>> grants;
};

// Marks a grant without a command scope. An id adds to the global scope and does not replace it:
// fs.read, granted with 1, may still reach the config folder through the global scope of "fs".
constexpr std::optional<std::uint64_t> kGlobal = std::nullopt;

// A plug-in may have several rows, and grants for the same command add up. Repeating kGlobal, as
// for get_current, changes no outcome: one match is enough, and a grant without an id brings no
// scope. A grant alone does not let a call through: "crash-report" has one but is not among the
// registered plug-ins, so check_plugin_call answers "plugin crash-report not found".
const GrantRow kGrantRows[] = {
    {"app", {"version", "name", "identifier", "shell_version"}, {kGlobal}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, {kGlobal}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {kGlobal}},
    {"menu", kMenuCommands, {kGlobal}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {kGlobal}},
    {"resources", {"close"}, {kGlobal}},
    {"tray", kTrayCommands, {kGlobal}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
     {kGlobal}},
    {"window", kWindowQueries, {kGlobal}},
    {"window", {"set_progress_bar", "start_dragging"}, {kGlobal}},
    {"blec", kBlecDefaults, {kGlobal}},
    {"blec", {"check_permissions"}, {kGlobal}},
    {"deep-link", {"get_current"}, {kGlobal, kGlobal}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}, {kGlobal}},
    {"geolocation", {"check_permissions", "request_permissions"}, {kGlobal}},
    {"opener", {"open_url", "reveal_item_in_dir"}, {kGlobal}},
    {"window-state", {"filename", "restore_state", "save_window_state"}, {kGlobal}},
    {"fs", {"read", "open", "fstat", "seek", "stat", "lstat", "watch"}, {1}},
    {"fs",
     {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next"},
     {kGlobal, 1}},
    {"fs", {"copy_file", "create", "truncate", "remove", "rename", "write_file", "write_text_file"}, {2}},
    {"fs", {"mkdir"}, {kGlobal, 2}},
    // Scope permissions named like commands: no command has these names, so they match no call.
    {"fs", {"scope-app-data", "scope-app-data-recursive"}, {kGlobal}},
    {"crash-report", {"save_report", "last_report"}, {kGlobal}},
};

// "main" has no wildcard and so matches that one label, the default of WindowConfig; a window with
// another label would have its calls refused. The default context is local, which grant_matches
// requires.
CommandGrant main_window_grant(std::optional<std::uint64_t> scope_id) {
  return CommandGrant{{"main"}, {}, scope_id, ExecutionContext{}};
}

}  // namespace

ShellAccessControl build_access_control() {
  ShellAccessControl acl;
  for (const auto& p : kPlugins) acl.catalogues.emplace(std::string(p.plugin), catalogue_of(p));
  acl.catalogues.emplace("core", core_catalogue());
  acl.catalogues.emplace("btclassic-spp", spp_catalogue());

  for (const auto& row : kGrantRows) {
    for (std::string_view cmd : row.commands) {
      // The first use of a key makes an empty list and later ones return the same list, so rows
      // that share a command append to it and do not overwrite each other.
      auto& grants = acl.allowed[CommandKey{std::string(row.plugin), std::string(cmd)}];
      for (const auto& id : row.grants) grants.push_back(main_window_grant(id));
    }
  }

  // The numbers must equal the ids in kGrantRows, where 1 goes with commands that read and 2 with
  // those that write; check_plugin_call skips an id that has no scope. Both hold the same folder
  // but are separate sets, so one can change without the other.
  acl.command_scopes[1] = folder_and_beneath({"$APPDATA"});
  acl.command_scopes[2] = folder_and_beneath({"$APPDATA"});
  // Applies to each granted "fs" command. folder_of maps "$APPDATA" and "$APPLOCALDATA" to the
  // same folder. As the data folder is already in this scope, scopes 1 and 2 admit nothing beyond
  // it with their present entries.
  acl.global_scopes["fs"] =
      folder_and_beneath({"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"});
  // The schemes must be in lower case, since normal_url lowers that of the address but not the
  // pattern's. fnmatch runs without flags, so '*' also takes in '/'. An address with another
  // scheme, such as "file:", finds no allow entry and is refused.
  for (std::string_view scheme : {"mailto:*", "tel:*", "http://*", "https://*"})
    acl.global_scopes["opener"].allow.push_back(json{{"url", scheme}});
  return acl;
}

}  // namespace tarvelin
