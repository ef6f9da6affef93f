/*
 * Lists, launches and uninstalls quick apps through the device. Listing awaits a reply and copies
 * its items into AppInfo records. Launching and uninstalling reduce an AppInfo to its identity and
 * finish on an acknowledgement, with no reply payload to inspect.
 */
#include "miwear/device/thirdpartyapp/app_service.hpp"

#include "miwear/device/reply_member.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

namespace {

AppInfo app_info(const pb::AppItem& item) {
  // The values are matched by position, so this order must follow the order of AppInfo's members;
  // a member moved there has to be moved here too.
  return AppInfo{item.package_name, item.fingerprint, item.version_code, item.can_remove, item.app_name};
}

pb::AppIdentity identity_of(const AppInfo& app) {
  return quickapp::make_identity(app.package_name, app.fingerprint);
}

// The records of a list reply, or the list reply's texts.
Result<std::vector<AppInfo>> records_of(const pb::WatchPacket& reply) {
  auto list = reply_member<pb::WatchPacket::kAppService, pb::AppService::kAppList>(
      reply, {"App doesn't exsist!", "List doesn't exsist!", kNoPacketText});
  if (!list.ok()) return std::move(list).error();
  std::vector<AppInfo> out;
  // A list without items gives an empty vector, which is a success and not an error.
  for (const auto& item : quickapp::items(**list)) out.push_back(app_info(item));
  return out;
}

}  // namespace

asio::awaitable<Result<std::vector<AppInfo>>> list_quick_apps(MiWearDevice& device) {
  const pb::WatchPacket request = quickapp::make_list_request();
  auto reply = co_await device.request_proto(request);
  if (!reply.ok()) co_return std::move(reply).error();
  // The records are copies, so they stay valid after the local reply is destroyed.
  co_return records_of(*reply);
}

asio::awaitable<Result<void>> launch_quick_app(MiWearDevice& device, const AppInfo& app,
                                               const std::string& page) {
  // The packet is a named local, so it stays in the coroutine frame until the awaited send has
  // finished.
  const pb::WatchPacket packet = quickapp::make_launch(identity_of(app), page);
  co_return co_await device.send_acknowledged(packet);
}

asio::awaitable<Result<void>> uninstall_quick_app(MiWearDevice& device, const AppInfo& app) {
  const pb::WatchPacket packet = quickapp::make_uninstall(identity_of(app));
  co_return co_await device.send_acknowledged(packet);
}

}  // namespace tarvelin::miwear
