#pragma once
// The shell plug-in commands as the program runs them: grants, identity and file-system commands taken
// from the shell context.

#include <memory>
#include <string>

#include "app/shell.hpp"
#include "app/shell_context.hpp"
#include "shell/plugin_commands.hpp"

namespace tarvelin::bridge {

// Checks each call with the context's access control, as a call of the page's window from local content
// or not. The context must outlive the check.
PluginCheck grant_check(const ShellAccessControl& access);

// The host over `shell` and `context` (both must outlive it); `shell_version` is what app|shell_version
// answers.
PluginHost context_plugin_host(Shell& shell, const ShellContext& context, std::string shell_version);

}  // namespace tarvelin::bridge
