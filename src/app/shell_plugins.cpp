/*
 * Builds the plug-in records: the placeholder's install succeeds without touching the shell, while
 * window-state looks the paths up only when installed, so a path failure surfaces at that point.
 */
#include "app/shell_plugins.hpp"

namespace tarvelin {

ShellPlugin placeholder_plugin(std::string name) {
  return ShellPlugin{std::move(name), [](Shell&) -> Result<void> { return {}; }};
}

ShellPlugin window_state_plugin() {
  return ShellPlugin{"window-state", [](Shell& shell) -> Result<void> {
                       auto paths = shell.paths();
                       if (!paths.ok()) return std::move(paths).error();
                       return shell.keep_window_state(paths->config_dir / ".window-state.json");
                     }};
}

}  // namespace tarvelin
