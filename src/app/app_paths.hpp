#pragma once
// The application's folders, resolved from the XDG base-directory variables.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/error.hpp"

namespace tarvelin {

struct AppPaths {
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/tarvelin
  std::filesystem::path data_dir;    // $XDG_DATA_HOME/tarvelin
  std::filesystem::path log_dir;     // $XDG_STATE_HOME/tarvelin (holds rslogs/)
  std::filesystem::path cache_dir;   // $XDG_CACHE_HOME/tarvelin
  std::filesystem::path runtime_dir; // $XDG_RUNTIME_DIR/tarvelin (single-instance socket); empty if unset

  // Resolves from the process environment. Fails only when neither the XDG variable nor HOME is usable.
  static Result<AppPaths> from_environment();
  // Resolves from a given environment lookup; used by tests.
  static Result<AppPaths> from_env_map(const std::map<std::string, std::string>& env);
};

}  // namespace tarvelin
