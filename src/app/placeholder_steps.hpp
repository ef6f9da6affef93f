#pragma once
// Stand-ins for the start-up steps and hooks whose subsystems are not built yet. Each logs at info
// "<part> is not available yet" and succeeds, except where noted.

#include <functional>
#include <string>

#include "app/globals.hpp"
#include "app/job_channel.hpp"
#include "app/shell.hpp"
#include "app/shell_plugins.hpp"

namespace tarvelin {

using MenuItemCallback = std::function<void(std::string id)>;
// The menu-event hook: the shell's handle and the chosen custom item's id.
using MenuEventHandler = std::function<void(Shell&, const std::string& id)>;

std::function<Result<void>(Shell&)> placeholder_shell_step(std::string part);
std::function<Result<void>()> placeholder_step(std::string part);
std::function<void()> placeholder_void_step(std::string part);
// Installs no menu.
std::function<Result<void>(Shell&, MenuItemCallback)> placeholder_menu();
// The default plug-in folder: the data directory + "/plugins" ("./data/plugins" without APP_HANDLE).
std::function<std::string()> placeholder_plugin_dir();
// Runs every received job in order until the senders are gone, so that requesters get their answers.
std::function<void(std::string, JobReceiver)> placeholder_plugin_thread();
// Acts as a machine without a Bluetooth adapter: throws.
std::function<ShellPlugin()> placeholder_ble_builder();
// Fails: there is no classic-Bluetooth plug-in yet (never reached while the BLE builder throws).
std::function<Result<BtclassicSpp*>(Shell&)> placeholder_spp_plugin();
// Answers every command with "Command <name> is not available yet".
InvokeHandler placeholder_invoke_handler();
MenuEventHandler placeholder_menu_handler();
// The built-in context: one window "main".
std::function<ShellContext()> placeholder_context();

}  // namespace tarvelin
