#include "frontapi/watch_commands.hpp"

#include <memory>
#include <string>
#include <variant>

#include "frontapi/reply_check.hpp"
#include "lib/async/errors.hpp"
#include "miwear/command_pool/pooled_command.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/resutils/reply_member.hpp"
#include "pb/accessors.hpp"
#include "records/app_records.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;
using miwear::reply_tag::kAppService;
using miwear::reply_tag::kWatchFaceService;

// Queues the packet encrypted on the Pb channel and waits until the watch acknowledged its frame, or the
// pool gives up ("Ack timeout").
asio::awaitable<Result<void>> push_acknowledged(miwear::MiWearDevice& device, const pb::WatchPacket& packet) {
  auto [command, reply] =
      miwear::make_pooled_command(packet.encode_to_vec(), miwear::DataChannel::Pb,
                                  miwear::DataEncryption::Encrypted, miwear::PooledCommandStage::WaitAck);
  co_await device.pool().push(std::move(command));
  auto outcome = co_await reply.receive();
  if (!outcome.ok()) co_return async::async_error(outcome.error);
  if (auto* failed = std::get_if<miwear::PoolFailed>(&*outcome.value)) co_return failed->error;
  co_return ok();
}

asio::awaitable<Answer> push_to_connected(pb::WatchPacket packet) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto done = co_await push_acknowledged(**device, packet);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

WatchfaceInfo watchface_info(const pb::WatchFaceItem& item) {
  return WatchfaceInfo{item.id,
                       item.name,
                       item.is_current,
                       item.can_remove,
                       item.version_code,
                       item.can_edit,
                       item.background_color,
                       item.background_image,
                       item.style,
                       item.background_image_list};
}

AppInfo app_info(const pb::AppItem& item) {
  return AppInfo{item.package_name, item.fingerprint, item.version_code, item.can_remove, item.app_name};
}

}  // namespace

asio::awaitable<Answer> miwear_get_watchface_list_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  const pb::WatchPacket request = pb::make_watchface_list_request();
  auto reply = co_await (*device)->request_proto(request);
  if (!reply.ok()) co_return std::move(reply).error();
  auto list =
      checked_reply<kWatchFaceService, 1>(*reply, "Watchface doesn't exsist!", "List doesn't exsist!");
  if (!list.ok()) co_return std::move(list).error();
  Json out = Json::array();
  for (const auto& item : pb::watchface_items(**list))
    out.push_back(records::to_json_value(watchface_info(item)));
  co_return out;
}

asio::awaitable<Answer> miwear_set_watchface_command(CommandCall& call) {
  FRONTAPI_CO_ARG(watchface, call.args.read<WatchfaceInfo>("watchface"));
  pb::WatchPacket packet = pb::make_watchface_set_current(watchface.id);
  co_return co_await push_to_connected(std::move(packet));
}

asio::awaitable<Answer> miwear_uninstall_watchface_command(CommandCall& call) {
  FRONTAPI_CO_ARG(watchface, call.args.read<WatchfaceInfo>("watchface"));
  pb::WatchPacket packet = pb::make_watchface_uninstall(watchface.id);
  co_return co_await push_to_connected(std::move(packet));
}

asio::awaitable<Answer> miwear_get_app_list_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  const pb::WatchPacket request = pb::make_app_list_request();
  auto reply = co_await (*device)->request_proto(request);
  if (!reply.ok()) co_return std::move(reply).error();
  auto list = checked_reply<kAppService, 1>(*reply, "App doesn't exsist!", "List doesn't exsist!");
  if (!list.ok()) co_return std::move(list).error();
  Json out = Json::array();
  for (const auto& item : pb::app_items(**list)) out.push_back(records::to_json_value(app_info(item)));
  co_return out;
}

asio::awaitable<Answer> miwear_open_quickapp_command(CommandCall& call) {
  FRONTAPI_CO_ARG(app, call.args.read<AppInfo>("app"));
  FRONTAPI_CO_ARG(page, call.args.text("page"));
  pb::WatchPacket packet =
      pb::make_app_launch(pb::make_app_identity(app.package_name, app.fingerprint), std::move(page));
  co_return co_await push_to_connected(std::move(packet));
}

asio::awaitable<Answer> miwear_uninstall_quickapp_command(CommandCall& call) {
  FRONTAPI_CO_ARG(app, call.args.read<AppInfo>("app"));
  pb::WatchPacket packet = pb::make_app_uninstall(pb::make_app_identity(app.package_name, app.fingerprint));
  co_return co_await push_to_connected(std::move(packet));
}

}  // namespace tarvelin::frontapi
