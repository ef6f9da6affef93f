#pragma once
// The shell plug-ins: named components the start-up installs on the shell, in registration order.

#include <functional>
#include <string>

#include "app/shell.hpp"

namespace tarvelin {

struct ShellPlugin {
  std::string name;
  // Sets the plug-in up on the shell before the event loop runs.
  std::function<Result<void>(Shell&)> install;
  // Optional: called on the main thread once the set-up hook has succeeded.
  std::function<void(Shell&)> after_setup;
};

// A plug-in that is not built yet: installs nothing.
ShellPlugin placeholder_plugin(std::string name);

// Keeps the main window's geometry in ".window-state.json" of the configuration directory.
ShellPlugin window_state_plugin();

}  // namespace tarvelin
