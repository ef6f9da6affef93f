#pragma once
// The process entry: shell plug-ins, hooks, the context, then the event loop.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/placeholder_steps.hpp"
#include "app/setup_app.hpp"
#include "app/shell.hpp"
#include "app/shell_plugins.hpp"

namespace tarvelin {

// Everything run_app wires onto the shell; the program's own values are in setup_bindings.cpp.
struct AppBindings {
  // In registration order; their after_setup calls follow a successful set-up hook in the same order.
  std::vector<ShellPlugin> plugins;
  SetupSteps steps;
  InvokeHandler invoke_handler = placeholder_invoke_handler();
  MenuEventHandler on_menu_event = placeholder_menu_handler();
  // Built on a thread with an 8 MiB stack; a throw ends start-up with status 101.
  std::function<ShellContext()> generate_context = placeholder_context();
};

// Outcome of building the context: the context, or the text of what it threw.
struct ContextBuild {
  std::optional<ShellContext> context;
  std::string panic;
};

// Runs `make` on a new thread with an 8 MiB stack and waits for it. Aborts with "unable to create thread
// with 8MiB stack" when the thread cannot be created.
ContextBuild build_context_on_big_stack(const std::function<ShellContext()>& make);

// Prints the start-up lines, installs the hooks, the context and the plug-ins, and runs the shell's event
// loop. Returns the process exit status: the loop's, 101 when building the context threw, 1 when a
// plug-in could not be installed.
int run_app(Shell& shell, const AppBindings& bindings);

}  // namespace tarvelin
