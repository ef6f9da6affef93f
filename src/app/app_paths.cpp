/*
 * Works out the application's folders through one template that sees the environment as a lookup
 * from name to optional text, so the process environment and a given map follow the same rules.
 */
#include "app/app_paths.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tarvelin {
namespace {

constexpr const char* kAppDir = "tarvelin";

template <class Lookup>
Result<AppPaths> resolve(Lookup&& get) {
  auto home = get("HOME");
  // With HOME=/home/u, an XDG_CONFIG_HOME that is unset, empty or "conf" gives /home/u/.config,
  // and config_dir becomes /home/u/.config/tarvelin; "/etc/x" is taken as it stands.
  auto base = [&](const char* var, const char* fallback) -> std::optional<std::filesystem::path> {
    auto v = get(var);
    // XDG says relative values are invalid and must be ignored.
    if (v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    if (home && !home->empty()) return std::filesystem::path(*home) / fallback;
    return std::nullopt;
  };
  auto config = base("XDG_CONFIG_HOME", ".config");
  auto data = base("XDG_DATA_HOME", ".local/share");
  auto state = base("XDG_STATE_HOME", ".local/state");
  auto cache = base("XDG_CACHE_HOME", ".cache");
  if (!config || !data || !state || !cache) {
    return CoreError::message("neither the XDG base directories nor HOME are set");
  }
  AppPaths p;
  p.config_dir = *config / kAppDir;
  p.data_dir = *data / kAppDir;
  p.log_dir = *state / kAppDir;
  p.cache_dir = *cache / kAppDir;
  // Has no fallback under HOME: an unusable value leaves runtime_dir empty and is no error.
  if (auto rt = get("XDG_RUNTIME_DIR"); rt && !rt->empty() && (*rt)[0] == '/') {
    p.runtime_dir = std::filesystem::path(*rt) / kAppDir;
  }
  return p;
}

}  // namespace

Result<AppPaths> AppPaths::from_environment() {
  return resolve([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer.
    return std::string(v);
  });
}

Result<AppPaths> AppPaths::from_env_map(const std::map<std::string, std::string>& env) {
  return resolve([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace tarvelin
