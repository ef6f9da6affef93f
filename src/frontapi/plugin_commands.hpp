#pragma once
// The plug-in system commands: each packs its work into one job for the plug-in thread and answers the
// job's reply. A failed hand-over answers the command's fallback value where it has one.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// The loaded plug-ins' manifests; [] when the plug-in thread cannot be reached.
asio::awaitable<Answer> plugsys_get_list_command(CommandCall& call);
// `name`: {"disabled", "icon_b64"}; {"disabled": true, "icon_b64": ""} for an unknown name or no thread.
asio::awaitable<Answer> plugsys_get_state_command(CommandCall& call);
// True once something changed that needs a restart; fails with the hand-over's text.
asio::awaitable<Answer> plugsys_is_updated_command(CommandCall& call);
// `name`, `path`: null, or the installation's (or hand-over's) error text.
asio::awaitable<Answer> plugsys_install_abp_command(CommandCall& call);
// `name`: the operation's bool; false when the plug-in thread cannot be reached.
asio::awaitable<Answer> plugsys_enable_command(CommandCall& call);
asio::awaitable<Answer> plugsys_disable_command(CommandCall& call);
asio::awaitable<Answer> plugsys_remove_command(CommandCall& call);
// `name`: the plug-in's settings nodes; [] for an unknown name or no thread.
asio::awaitable<Answer> plugsys_get_settings_ui_nodes_command(CommandCall& call);
// `name`, `funcId`, `payload`: always a text (the function's result, a failure's text).
asio::awaitable<Answer> plugsys_call_registered_func_command(CommandCall& call);

}  // namespace tarvelin::frontapi
