/*
 * Lists the watch faces, makes one current or uninstalls one, each through a single exchange with
 * the device. Listing needs the reply's content and turns its items into WatchfaceInfo records.
 * The other two send a face's id and return the outcome of the acknowledged send as it is.
 */
#include "miwear/device/watchface/watchface_service.hpp"

#include "miwear/device/reply_member.hpp"
#include "miwear/device/watchface/watchface_packets.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

namespace {

WatchfaceInfo watchface_info(const pb::WatchFaceItem& item) {
  // Matched by position, so the order must follow WatchfaceInfo's members; two neighbouring
  // members of the same type swapped there would still compile here and exchange their values.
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

// The records of a list reply, or the list reply's texts.
Result<std::vector<WatchfaceInfo>> records_of(const pb::WatchPacket& reply) {
  auto list = reply_member<pb::WatchPacket::kWatchFaceService, pb::WatchFaceService::kWatchFaceList>(
      reply, {"Watchface doesn't exsist!", "List doesn't exsist!", kNoPacketText});
  // Ends with the text for the missing level, the service or the list within it, before any item
  // is touched.
  if (!list.ok()) return std::move(list).error();
  std::vector<WatchfaceInfo> out;
  // The items keep the order of the reply, and an empty list gives an empty vector.
  for (const auto& item : watchface::items(**list)) out.push_back(watchface_info(item));
  return out;
}

}  // namespace

asio::awaitable<Result<std::vector<WatchfaceInfo>>> list_watchfaces(MiWearDevice& device) {
  const pb::WatchPacket request = watchface::make_list_request();
  auto reply = co_await device.request_proto(request);
  // A failed request is passed on unchanged, so its error stays distinct from the texts for a
  // reply with the wrong content.
  if (!reply.ok()) co_return std::move(reply).error();
  co_return records_of(*reply);
}

asio::awaitable<Result<void>> set_current_watchface(MiWearDevice& device, const std::string& watchface_id) {
  // The builder takes its own copy of the id, so the caller's string is left as it was.
  const pb::WatchPacket packet = watchface::make_set_current(watchface_id);
  co_return co_await device.send_acknowledged(packet);
}

asio::awaitable<Result<void>> uninstall_watchface(MiWearDevice& device, const std::string& watchface_id) {
  // The id is sent without being looked up in a list first.
  const pb::WatchPacket packet = watchface::make_uninstall(watchface_id);
  co_return co_await device.send_acknowledged(packet);
}

}  // namespace tarvelin::miwear
