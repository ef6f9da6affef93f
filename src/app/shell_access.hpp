#pragma once
// Which shell plug-in commands the front end may call, and with which scopes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Allow and deny lists; each value is {"path": pattern} (file system) or {"url": pattern} (opener).
struct ScopeSet {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  ScopeSet scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionCatalogue {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Local: pages of the program's own scheme. Remote: pages whose address matches the pattern.
struct ExecutionContext {
  bool local = true;
  std::string remote_url_pattern;
};

struct CommandGrant {
  std::vector<std::string> window_labels;   // glob patterns
  std::vector<std::string> webview_labels;  // glob patterns
  std::optional<std::uint64_t> scope_id;
  ExecutionContext context;
};

// A command key: the plug-in's name and the command's name.
struct CommandKey {
  std::string plugin;
  std::string command;
  auto operator<=>(const CommandKey&) const = default;
};

struct ShellAccessControl {
  std::map<std::string, PermissionCatalogue> catalogues;
  std::map<CommandKey, std::vector<CommandGrant>> allowed;
  std::map<CommandKey, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeSet> command_scopes;
  std::map<std::string, ScopeSet> global_scopes;  // by plug-in name
};

struct PluginCallOrigin {
  std::string window_label;
  bool local_content = false;  // true only for pages served by the program's own scheme
};

// What a granted call may reach: the scopes its grants name, and the plug-in's global scope.
struct ResolvedScopes {
  std::vector<ScopeSet> command_scopes;
  std::optional<ScopeSet> global_scope;
};

// The plug-ins that start-up registers with the shell (the core's own ones included). "blec" and
// "btclassic-spp" are added by the set-up hook and only when a Bluetooth adapter is present.
const std::vector<std::string>& registered_shell_plugins();

// The scopes a front-end call of `plugin`.`command` may use, or the refusal: "<plugin>.<command> not
// allowed" when no grant matches, "plugin <plugin> not found" when a granted plug-in is not registered.
Result<ResolvedScopes> check_plugin_call(const ShellAccessControl& acl, std::string_view plugin,
                                         std::string_view command, const PluginCallOrigin& origin);

// True when the address's scheme (mailto, tel, http, https; case-insensitive) is allowed by the scopes.
bool opener_url_allowed(const ResolvedScopes& scopes, std::string_view url);

// True when the absolute path, taken lexically and with its existing part's symlinks resolved, matches an
// allow entry of the scopes and no deny entry. Relative paths are never allowed.
bool fs_path_allowed(const ResolvedScopes& scopes, const AppPaths& paths, const std::filesystem::path& p);

// Glob match of a window label: "*" any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace tarvelin
