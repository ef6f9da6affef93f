/*
 * Lists, selects, opens and removes watch faces and quick apps on the connected watch. Each
 * command reads its arguments, asks for the connected device, awaits one service call on it and
 * answers a JSON list or null. The first failure ends the command with its error. No device is
 * kept between commands, so each one works on the watch connected at that moment.
 */
#include "frontapi/watch_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "miwear/device/connected_device.hpp"
#include "miwear/device/thirdpartyapp/app_service.hpp"
#include "miwear/device/watchface/watchface_service.hpp"
#include "records/app_records.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;

// Starts from an array, so an empty vector answers [] and not null.
template <class T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(records::to_json_value(item));
  return out;
}

}  // namespace

asio::awaitable<Answer> miwear_get_watchface_list_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // `**device` goes through the Result and then the pointer. `device` stays in the frame, holding
  // that pointer while the call is suspended.
  auto list = co_await miwear::list_watchfaces(**device);
  if (!list.ok()) co_return std::move(list).error();
  co_return json_list(*list);
}

asio::awaitable<Answer> miwear_set_watchface_command(CommandCall& call) {
  // Reading comes before the device lookup: a malformed record is reported even with no watch
  // connected.
  FRONTAPI_CO_ARG(watchface, call.args.read<WatchfaceInfo>("watchface"));
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // Only the id is used, yet the whole WatchfaceInfo must be readable.
  auto done = co_await miwear::set_current_watchface(**device, watchface.id);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_uninstall_watchface_command(CommandCall& call) {
  FRONTAPI_CO_ARG(watchface, call.args.read<WatchfaceInfo>("watchface"));
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto done = co_await miwear::uninstall_watchface(**device, watchface.id);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_get_app_list_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto list = co_await miwear::list_quick_apps(**device);
  if (!list.ok()) co_return std::move(list).error();
  co_return json_list(*list);
}

asio::awaitable<Answer> miwear_open_quickapp_command(CommandCall& call) {
  FRONTAPI_CO_ARG(app, call.args.read<AppInfo>("app"));
  FRONTAPI_CO_ARG(page, call.args.text("page"));
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // The whole AppInfo is passed here, not just an id, and `page` goes on as read, even when empty.
  auto done = co_await miwear::launch_quick_app(**device, app, page);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_uninstall_quickapp_command(CommandCall& call) {
  FRONTAPI_CO_ARG(app, call.args.read<AppInfo>("app"));
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // Success carries no value, so the page has to ask for the app list again to see the change.
  auto done = co_await miwear::uninstall_quick_app(**device, app);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

}  // namespace tarvelin::frontapi
