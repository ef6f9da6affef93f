#pragma once
// The maker's account commands: sign-in for a token, and the token's bound devices with their keys.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "frontapi/command.hpp"
#include "records/cloud_records.hpp"

namespace tarvelin::frontapi {

// `username`, `password`, `ua` → MiAccountToken.
asio::awaitable<Answer> get_login_mi_account_command(CommandCall& call);
// `token` (MiAccountToken), `ua` → the device-list response.
asio::awaitable<Answer> get_mi_device_list_command(CommandCall& call);

// The response as the front end gets it: each detail without beaconkey, irq_key and token.
nlohmann::ordered_json device_list_answer(const DeviceListRespone& response);

}  // namespace tarvelin::frontapi
