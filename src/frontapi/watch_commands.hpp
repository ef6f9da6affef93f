#pragma once
// Watch faces and quick apps on the connected watch: the lists are asked of the watch each time, the
// actions go through the device's command pool and answer once the watch acknowledged the frame.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

asio::awaitable<Answer> miwear_get_watchface_list_command(CommandCall& call);
asio::awaitable<Answer> miwear_set_watchface_command(CommandCall& call);
asio::awaitable<Answer> miwear_uninstall_watchface_command(CommandCall& call);
asio::awaitable<Answer> miwear_get_app_list_command(CommandCall& call);
asio::awaitable<Answer> miwear_open_quickapp_command(CommandCall& call);
asio::awaitable<Answer> miwear_uninstall_quickapp_command(CommandCall& call);

}  // namespace tarvelin::frontapi
