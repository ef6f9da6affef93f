/*
 * Pairs each command name the front end can invoke with the function that runs it and with the way
 * it runs, as a plain call or as a coroutine. The functions come from the command headers included
 * here, and none of them is called while the list is built. The invoke_handler overload that takes
 * a CommandContext passes the list to Dispatcher::create; from then on a call's name is looked up
 * there and its arguments go to the paired function. The strings are the contract with the
 * callers, since the lookup compares them exactly, while the C++ function names can change freely.
 */
#include "frontapi/command_table.hpp"

#include "frontapi/account_commands.hpp"
#include "frontapi/app_commands.hpp"
#include "frontapi/codename_command.hpp"
#include "frontapi/device_commands.hpp"
#include "frontapi/file_commands.hpp"
#include "frontapi/image_fetch_command.hpp"
#include "frontapi/install_commands.hpp"
#include "frontapi/keyring_commands.hpp"
#include "frontapi/mi_account_commands.hpp"
#include "frontapi/plugin_commands.hpp"
#include "frontapi/provider_commands.hpp"
#include "frontapi/watch_commands.hpp"

namespace tarvelin::frontapi {

// Each call builds a new vector that the caller owns, so changing one does not affect a dispatcher
// that is already running. Keep the names unique: the dispatcher fills its index with emplace,
// which ignores a key it already has, so a second entry of the same name would sit in the vector
// but never be reached, with no error at compile time or at start. The order has no effect on
// lookup, because the index is a hash map.
std::vector<Command> command_table() {
  // The wrapper has to fit the function: sync_command goes with one that returns an Answer,
  // async_command with one that returns an awaitable of Answer. It also decides where the body
  // runs. miwear_scan just starts a scan thread and returns null, so as a sync command it is
  // answered before dispatch returns; miwear_connect has to co_await the connection, so it is
  // spawned on the runtime and answered later. A sync function that waits holds up the calling
  // thread for that long. The braces copy each entry into the vector, so Command must stay
  // copyable.
  return {
      sync_command("miwear_scan", miwear_scan_command),
      async_command("miwear_stop_scan", miwear_stop_scan_command),
      async_command("miwear_connect", miwear_connect_command),
      async_command("miwear_disconnect", miwear_disconnect_command),
      async_command("miwear_remove_device", miwear_remove_device_command),
      async_command("miwear_get_state", miwear_get_state_command),
      async_command("miwear_get_device_state", miwear_get_device_state_command),
      async_command("miwear_start_hello", miwear_start_hello_command),
      async_command("miwear_start_auth", miwear_start_auth_command),
      async_command("miwear_install_third_app", miwear_install_third_app_command),
      async_command("miwear_install_watchface", miwear_install_watchface_command),
      async_command("miwear_install_firmware", miwear_install_firmware_command),
      async_command("miwear_is_sending_mass", miwear_is_sending_mass_command),
      async_command("miwear_get_watchface_list", miwear_get_watchface_list_command),
      async_command("miwear_uninstall_watchface", miwear_uninstall_watchface_command),
      async_command("miwear_set_watchface", miwear_set_watchface_command),
      async_command("miwear_get_app_list", miwear_get_app_list_command),
      async_command("miwear_open_quickapp", miwear_open_quickapp_command),
      async_command("miwear_uninstall_quickapp", miwear_uninstall_quickapp_command),
      async_command("miwear_get_codename", miwear_get_codename_command),
      async_command("miwear_get_device_info", miwear_get_device_info_command),
      async_command("miwear_debug_get_commandpool_json_table",
                    miwear_debug_get_commandpool_json_table_command),
      async_command("plugsys_get_list", plugsys_get_list_command),
      async_command("plugsys_get_state", plugsys_get_state_command),
      async_command("plugsys_is_updated", plugsys_is_updated_command),
      async_command("plugsys_install_abp", plugsys_install_abp_command),
      async_command("plugsys_enable", plugsys_enable_command),
      async_command("plugsys_disable", plugsys_disable_command),
      async_command("plugsys_remove", plugsys_remove_command),
      async_command("plugsys_get_settings_ui_nodes", plugsys_get_settings_ui_nodes_command),
      async_command("plugsys_call_registered_func", plugsys_call_registered_func_command),
      async_command("commprov_get_providers", commprov_get_providers_command),
      async_command("commprov_get_page", commprov_get_page_command),
      async_command("commprov_get_item", commprov_get_item_command),
      async_command("commprov_download", commprov_download_command),
      async_command("commprov_get_total_items", commprov_get_total_items_command),
      async_command("commprov_refresh", commprov_refresh_command),
      async_command("commprov_get_state", commprov_get_state_command),
      async_command("officialprov_get_banners", officialprov_get_banners_command),
      async_command("officialprov_get_device_map", officialprov_get_device_map_command),
      async_command("plugstore_get_providers", plugstore_get_providers_command),
      async_command("plugstore_get_page", plugstore_get_page_command),
      async_command("plugstore_get_item", plugstore_get_item_command),
      async_command("plugstore_download", plugstore_download_command),
      async_command("plugstore_get_total_items", plugstore_get_total_items_command),
      async_command("plugstore_refresh", plugstore_refresh_command),
      async_command("plugstore_get_state", plugstore_get_state_command),
      async_command("account_get_providers", account_get_providers_command),
      sync_command("account_get", account_get_command),
      sync_command("account_add", account_add_command),
      sync_command("account_remove", account_remove_command),
      async_command("account_login", account_login_command),
      async_command("account_logout", account_logout_command),
      sync_command("frontend_log", frontend_log_command),
      sync_command("app_get_config", app_get_config_command),
      sync_command("app_write_config", app_write_config_command),
      async_command("cleanup_before_exit", cleanup_before_exit_command),
      async_command("get_file_type", get_file_type_command),
      sync_command("get_build_info", get_build_info_command),
      async_command("get_login_mi_account", get_login_mi_account_command),
      async_command("get_mi_device_list", get_mi_device_list_command),
      sync_command("add_new_device", add_new_device_command),
      async_command("image_url_to_base64_data_url", image_url_to_base64_data_url_command),
      async_command("modify_watchface_id", modify_watchface_id_command),
      // Beyond the 64: the desktop keyring's remembered password.
      async_command("keyring_store_password", keyring_store_password_command),
      async_command("keyring_lookup_password", keyring_lookup_password_command),
      async_command("keyring_clear_password", keyring_clear_password_command),
  };
}

}  // namespace tarvelin::frontapi
