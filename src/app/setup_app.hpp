#pragma once
// The set-up hook: run once on the main thread when the shell's event loop is ready; brings every
// process-wide service up in a fixed order.

#include <functional>
#include <string>
#include <vector>

#include "app/globals.hpp"
#include "app/placeholder_steps.hpp"
#include "app/shell.hpp"
#include "app/shell_plugins.hpp"

namespace tarvelin {

// A warning queued during set-up and shown after its last step.
struct PendingDialog {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Warning;
};

// The steps whose subsystems live elsewhere. Every member defaults to its placeholder; the program's
// real bindings are in setup_bindings.cpp.
struct SetupSteps {
  // Builds and installs the application menu; chosen custom items go to the callback.
  std::function<Result<void>(Shell&, MenuItemCallback)> build_menu = placeholder_menu();
  // Fills CONFIG_PATH and APP_CONFIG.
  std::function<Result<void>(Shell&)> load_config = placeholder_shell_step("configuration system");
  // Fills ACCOUNTS_PATH and ACCOUNTS.
  std::function<Result<void>(Shell&)> init_accounts = placeholder_shell_step("account store");
  // A copy of the configured plug-in directory.
  std::function<std::string()> plugin_dir = placeholder_plugin_dir();
  // Body of the plug-in thread: the plug-in directory and the receiving side of its job queue.
  std::function<void(std::string, JobReceiver)> plugin_thread_main = placeholder_plugin_thread();
  // Registers the listener of the deep-link plug-in's links.
  std::function<Result<void>(Shell&)> listen_deep_links = placeholder_shell_step("deep link");
  std::function<void()> init_account_providers = placeholder_void_step("account manager");
  // An error's plain form goes into the warning dialog.
  std::function<Result<void>()> init_community = placeholder_step("community system");
  std::function<Result<void>()> init_plugin_store = placeholder_step("plugin store");
  // Builds the BLE shell plug-in; throws when no usable adapter exists.
  std::function<ShellPlugin()> build_ble_plugin = placeholder_ble_builder();
  // Builds and adds "btclassic-spp"; answers its managed state (null: never registered, a fatal fault).
  std::function<Result<BtclassicSpp*>(Shell&)> add_spp_plugin = placeholder_spp_plugin();
};

// The dialog texts of a failed community, plug-in store or BLE start.
PendingDialog community_failed_dialog(const std::string& error);
PendingDialog plugin_store_failed_dialog(const std::string& error);
PendingDialog ble_failed_dialog();

// Runs the set-up steps in order, printing "Initializing <part>..." before each, then posts the queued
// dialogs to the main thread without waiting. Ends at the first failing step with its error, dropping
// the queued dialogs. Fails with "APP_HANDLE 已初始化" when APP_HANDLE is already set.
// The logger in the log folder of the shell in APP_HANDLE: "APP_HANDLE 未初始化" while there is none,
// "无法获取日志目录" when the shell cannot name its folders, else as init_logger.
Result<void> init_app_logger();

Result<void> setup_app(Shell& shell, const SetupSteps& steps, const MenuEventHandler& on_menu_event);

}  // namespace tarvelin
