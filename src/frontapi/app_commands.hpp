#pragma once
// Application and configuration commands: the configuration (read and patch), the build stamp, the front
// end's log lines, a device learned elsewhere, and the exit.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// The configuration, without link keys.
Answer app_get_config_command(CommandCall& call);
// `patch` (object) merged into the configuration and saved; answers the new configuration, or
// "invalid config patch: " and the reason with nothing changed. plugin_dir keeps its value.
Answer app_write_config_command(CommandCall& call);
// `level` ("info", "warn" or "error"; anything else writes nothing), `message`; logs "[FrontEnd] " + message.
Answer frontend_log_command(CommandCall& call);
// {GIT_COMMIT_HASH, BUILD_TIME, BUILD_USER, VERSION}.
Answer get_build_info_command(CommandCall& call);
// `name`, `addr`, `authkey`: a paired device with that addr gets the new authkey; otherwise a new record is
// appended. current_device is never touched.
Answer add_new_device_command(CommandCall& call);
// Logs "Cleaning up before exit..." and ends the process with status 0; never answers.
asio::awaitable<Answer> cleanup_before_exit_command(CommandCall& call);

// The record add_new_device appends.
MiWearState new_device_record(std::string name, std::string addr, std::string authkey);

}  // namespace tarvelin::frontapi
