/*
 * Decides whether a page may call a plug-in command and which addresses or files that call may
 * reach. check_plugin_call weighs the grants of an access table against the calling window and
 * returns copies of the scopes that apply; those scopes are the input of opener_url_allowed and
 * fs_path_allowed, which test one address or path. Both tests go through admitted, so a deny entry
 * wins in either, and having no scopes means refusal.
 */
#include "app/shell_access.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <functional>
#include <set>

namespace tarvelin {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

std::string key_text(std::string_view plugin, std::string_view command) {
  return std::string(plugin) + "." + std::string(command);
}

// A grant without window labels matches nothing. Denied and allowed grants both pass through here,
// so a change alters refusals as well as permissions.
bool grant_matches(const CommandGrant& g, const PluginCallOrigin& origin) {
  // Remote content carries no address here, so it never matches; every grant of this program is local.
  if (!origin.local_content || !g.context.local) return false;
  return std::any_of(g.window_labels.begin(), g.window_labels.end(),
                     [&](const std::string& p) { return label_matches(p, origin.window_label); });
}

bool any_grant_matches(const std::map<CommandKey, std::vector<CommandGrant>>& grants, const CommandKey& key,
                       const PluginCallOrigin& origin) {
  auto it = grants.find(key);
  if (it == grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const CommandGrant& g) { return grant_matches(g, origin); });
}

// Every scope that applies: the command scopes first, then the global one.
std::vector<const ScopeSet*> all_scopes(const ResolvedScopes& scopes) {
  std::vector<const ScopeSet*> out;
  for (const auto& s : scopes.command_scopes) out.push_back(&s);
  if (scopes.global_scope) out.push_back(&*scopes.global_scope);
  return out;
}

// Anything but a string or an object with a string in the field gives none, which the callers take
// as no match. The contains check must come first: reading a missing key of a const json object is
// undefined.
std::optional<std::string> pattern_text(const json& entry, const char* field) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object() && entry.contains(field) && entry[field].is_string())
    return entry[field].get<std::string>();
  return std::nullopt;
}

// Allowed by some allow entry and by no deny entry of any scope.
bool admitted(const ResolvedScopes& scopes, const std::function<bool(const json&)>& matches) {
  bool allowed = false;
  for (const ScopeSet* s : all_scopes(scopes)) {
    // Deny is tested in each scope even after an allow was found, so the loop cannot stop at the
    // first allow: a later scope may still refuse.
    if (std::any_of(s->deny.begin(), s->deny.end(), matches)) return false;
    allowed = allowed || std::any_of(s->allow.begin(), s->allow.end(), matches);
  }
  return allowed;
}

// Path glob: "**" any run of characters, "*" a run without '/', "?" one character other than '/'.
bool path_glob(std::string_view pat, std::string_view s) {
  if (pat.empty()) return s.empty();
  // Must come before the single-star case, which would take the first star alone and stop at '/'.
  if (pat.substr(0, 2) == "**") {
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (path_glob(pat.substr(2), s.substr(i))) return true;
    return false;
  }
  if (pat[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (path_glob(pat.substr(1), s.substr(i))) return true;
      if (i < s.size() && s[i] == '/') break;
    }
    return false;
  }
  if (s.empty()) return false;
  if (pat[0] == '?' ? s[0] == '/' : pat[0] != s[0]) return false;
  return path_glob(pat.substr(1), s.substr(1));
}

// Drops "." and ".." lexically and a trailing separator.
stdfs::path normal_form(const stdfs::path& p) {
  stdfs::path n = p.lexically_normal();
  // "/a/x/../b/" becomes "/a/b/" and then "/a/b", so comparing with == works despite a trailing
  // separator. The root has no relative part and stays as it is.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

std::optional<stdfs::path> folder_of(std::string_view var, const AppPaths& paths) {
  if (var == "APPCONFIG") return paths.config_dir;
  if (var == "APPDATA" || var == "APPLOCALDATA") return paths.data_dir;  // XDG has one data folder
  if (var == "APPCACHE") return paths.cache_dir;
  if (var == "APPLOG") return paths.log_dir;
  return std::nullopt;
}

// `path` is in normal form; `resolve` maps a folder to the same form as `path`.
bool path_pattern_matches(std::string_view pattern, const stdfs::path& path, const AppPaths& paths,
                          const std::function<stdfs::path(const stdfs::path&)>& resolve) {
  if (pattern.empty() || pattern[0] != '$') return path_glob(pattern, path.generic_string());
  const std::size_t slash = pattern.find('/');
  const auto folder = folder_of(pattern.substr(1, slash - 1), paths);
  if (!folder || folder->empty() || !folder->is_absolute()) return false;
  const stdfs::path base = resolve(normal_form(*folder));
  if (slash == std::string_view::npos) return path == base;
  const stdfs::path rel = path.lexically_relative(base);
  const std::string r = rel.generic_string();
  // The folder itself gives "." and a path outside it gives ".." or a leading "../"; neither lies
  // beneath it. A file named "..x" passes, since the prefix test includes the '/'.
  if (r.empty() || r == "." || r == ".." || r.starts_with("../")) return false;
  return path_glob(pattern.substr(slash + 1), r);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The address with its scheme in lower case, or none when it has no valid scheme or holds control
// characters or spaces.
std::optional<std::string> normal_url(std::string_view url) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // control characters.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return std::nullopt;
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const char first = url[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  std::string out(url);
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(out[i])) return std::nullopt;
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

}  // namespace

const std::vector<std::string>& registered_shell_plugins() {
  static const std::vector<std::string> names = {
      "app",     "event",  "image",           "menu",         "path",         "resources", "tray",
      "webview", "window", "single-instance", "window-state", "dialog",       "fs",        "geolocation",
      "os",      "opener", "deep-link",       "blec",         "btclassic-spp"};
  return names;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  return ::fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

Result<ResolvedScopes> check_plugin_call(const ShellAccessControl& acl, std::string_view plugin,
                                         std::string_view command, const PluginCallOrigin& origin) {
  const CommandKey key{std::string(plugin), std::string(command)};
  // A matching denied grant wins over an allowed one. Grants are tested before registration, so an
  // unknown plug-in without a grant is reported as not allowed, not as not found.
  if (any_grant_matches(acl.denied, key, origin) || !any_grant_matches(acl.allowed, key, origin))
    return CoreError::message(key_text(plugin, command) + " not allowed");
  const auto& registered = registered_shell_plugins();
  if (std::find(registered.begin(), registered.end(), plugin) == registered.end())
    return CoreError::message("plugin " + std::string(plugin) + " not found");

  ResolvedScopes out;
  std::set<std::uint64_t> seen;
  // at() cannot throw here, since the test above found an allowed grant under this key. Each scope
  // id is taken once: grants with no id, 1 and 1 give one command scope.
  for (const CommandGrant& g : acl.allowed.at(key)) {
    if (!grant_matches(g, origin) || !g.scope_id || !seen.insert(*g.scope_id).second) continue;
    if (auto it = acl.command_scopes.find(*g.scope_id); it != acl.command_scopes.end())
      out.command_scopes.push_back(it->second);
  }
  // Added whichever grant matched. Without an entry for the plug-in, the command scopes alone
  // decide.
  if (auto it = acl.global_scopes.find(key.plugin); it != acl.global_scopes.end())
    out.global_scope = it->second;
  return out;
}

bool opener_url_allowed(const ResolvedScopes& scopes, std::string_view url) {
  const auto normal = normal_url(url);
  if (!normal) return false;
  return admitted(scopes, [&](const json& entry) {
    // "TEL:12" is compared as "tel:12" and matches "tel:*", so a pattern needs its scheme in lower
    // case.
    const auto pattern = pattern_text(entry, "url");
    return pattern && ::fnmatch(pattern->c_str(), normal->c_str(), 0) == 0;
  });
}

bool fs_path_allowed(const ResolvedScopes& scopes, const AppPaths& paths, const std::filesystem::path& p) {
  if (p.empty() || !p.is_absolute()) return false;
  const stdfs::path lexical = normal_form(p);
  std::error_code ec;
  // Symlinks in the part that exists are resolved, so a link inside a folder cannot lead out of it.
  const stdfs::path real = normal_form(stdfs::weakly_canonical(lexical, ec));
  if (ec) return false;
  const auto as_is = [](const stdfs::path& f) { return f; };
  const auto canonical = [](const stdfs::path& f) {
    std::error_code e;
    stdfs::path c = stdfs::weakly_canonical(f, e);
    return e ? f : normal_form(c);
  };
  const auto in_scope = [&](const stdfs::path& path,
                            const std::function<stdfs::path(const stdfs::path&)>& f) {
    return admitted(scopes, [&](const json& entry) {
      const auto pattern = pattern_text(entry, "path");
      return pattern && path_pattern_matches(*pattern, path, paths, f);
    });
  };
  // Both forms must be admitted, each against folders in the same form. If the data folder is
  // itself a link, the real path is compared with the link's target; with as_is its files would be
  // refused.
  return in_scope(lexical, as_is) && in_scope(real, canonical);
}

}  // namespace tarvelin
