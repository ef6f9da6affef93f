/*
 * Signs in to the account cloud for a token and uses such a token to fetch the device list. The
 * token travels through the caller: the first command answers it and the second takes it back as
 * an argument, with nothing kept here in between.
 */
#include "frontapi/mi_account_commands.hpp"

#include "account/micloud/mi_account_login.hpp"
#include "account/micloud/mi_device_list.hpp"
#include "records/record.hpp"

namespace tarvelin::frontapi {

nlohmann::ordered_json device_list_answer(const DeviceListRespone& response) {
  // The keys are cut from this JSON copy; the response itself keeps them.
  auto out = records::to_json_value(response);
  for (auto& device : out["result"]["list"]) {
    // Erasing an absent key does nothing, but `detail` must be an object: erase by key throws on
    // null.
    for (const char* key : {"beaconkey", "irq_key", "token"}) device["detail"].erase(key);
  }
  return out;
}

asio::awaitable<Answer> get_login_mi_account_command(CommandCall& call) {
  FRONTAPI_CO_ARG(username, call.args.text("username"));
  FRONTAPI_CO_ARG(password, call.args.text("password"));
  FRONTAPI_CO_ARG(ua, call.args.text("ua"));
  auto token = co_await micloud::get_login_mi_account(std::move(username), std::move(password), std::move(ua),
                                                      call.ctx.mi_cloud);
  if (!token.ok()) co_return std::move(token).error();
  co_return records::to_json_value(*token);
}

asio::awaitable<Answer> get_mi_device_list_command(CommandCall& call) {
  FRONTAPI_CO_ARG(token, call.args.read<MiAccountToken>("token"));
  FRONTAPI_CO_ARG(ua, call.args.text("ua"));
  auto list = co_await micloud::get_mi_device_list(std::move(token), std::move(ua), call.ctx.mi_cloud);
  if (!list.ok()) co_return std::move(list).error();
  co_return device_list_answer(*list);
}

}  // namespace tarvelin::frontapi
