#pragma once
// Interpretation of the arguments that a second launch hands to the running instance.

#include <functional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "interface/deeplink/deeplink.hpp"

namespace tarvelin {

struct CliContext {
  Shell& shell;
  DeepLinkContext deep_link;
  // Ends the process at once with status 0, saving and logging nothing.
  std::function<void()> exit_process;
};

// The default for CliContext::exit_process.
[[noreturn]] void exit_at_once();

// Runs one command (`args` without the program path): "exit", "install"/"i" <package> [--type T], a
// "tarvelin://" link, or an existing file or folder (the "open_file" event). True when the main window is to
// be focused afterwards.
bool handle_cli_args(const CliContext& ctx, const std::vector<std::string>& args);

// The single-instance callback: interprets `argv` (program path first) on the calling thread and then asks
// the main thread to focus the window "main", unless the command says not to. `cwd` is not used: relative
// paths are taken relative to this process's working directory.
void on_second_instance(const CliContext& ctx, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace tarvelin
