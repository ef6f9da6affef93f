/*
 * Builds the watch-face service's packets and gives access to the items of a list reply. Making a
 * face current and uninstalling it carry the same payload, the bare id string, and differ in the
 * packet id alone, so that constant decides what the watch does. Prepare has a message of its own.
 */
#include "miwear/device/watchface/watchface_packets.hpp"

#include <utility>

#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear::watchface {

namespace {

// Sent by the prepare request in its field 3.
constexpr std::uint64_t kPrepareField3 = 65536;

// The payload alternative of the builders below, to be kept in step with kType.
constexpr auto kService = pb::WatchPacket::kWatchFaceService;

}  // namespace

pb::WatchPacket make_list_request() { return make_packet(kType, kListId); }
// The reference points into the list, so the list must outlive it.
const std::vector<pb::WatchFaceItem>& items(const pb::WatchFaceList& list) { return list.f1; }

pb::WatchPacket make_set_current(std::string watchface_id) {
  return make_service_packet<kService, pb::WatchFaceService::kWatchfaceId>(kType, kSetCurrentId,
                                                                           std::move(watchface_id));
}

pb::WatchPacket make_uninstall(std::string watchface_id) {
  return make_service_packet<kService, pb::WatchFaceService::kWatchfaceId>(kType, kUninstallId,
                                                                           std::move(watchface_id));
}

// Fills f1 with the id, f2 with the file length and f3 with the constant: a 3000-byte file gives
// f2 = 3000 and f3 = 65536.
pb::WatchPacket make_prepare_request(std::string watchface_id, std::uint32_t file_len) {
  pb::WatchFacePrepareRequest req;
  req.f1 = std::move(watchface_id);
  req.f2 = file_len;
  req.f3 = kPrepareField3;
  return make_service_packet<kService, pb::WatchFaceService::kWatchFacePrepareRequest>(kType, kPrepareId,
                                                                                       std::move(req));
}

}  // namespace tarvelin::miwear::watchface
