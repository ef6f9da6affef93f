#pragma once
// Sending watch faces, firmware and quick apps to the connected watch by mass transfer, with one
// SendMassCallbackData on the onProgress channel per queued part, and whether such a transfer runs.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

asio::awaitable<Answer> miwear_install_watchface_command(CommandCall& call);
asio::awaitable<Answer> miwear_install_firmware_command(CommandCall& call);
asio::awaitable<Answer> miwear_install_third_app_command(CommandCall& call);
asio::awaitable<Answer> miwear_is_sending_mass_command(CommandCall& call);

}  // namespace tarvelin::frontapi
