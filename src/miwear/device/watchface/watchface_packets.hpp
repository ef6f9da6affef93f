#pragma once
// The watch-face service's packets (WatchPacket.type 4): (4, 0) list, (4, 1) make current,
// (4, 2) uninstall, (4, 4) prepare; the watch's (4, 5) ends an install.

#include <cstdint>
#include <string>
#include <vector>

#include "pb/watch.hpp"

namespace tarvelin::miwear::watchface {

inline constexpr std::int32_t kType = 4;
inline constexpr std::uint32_t kListId = 0;
inline constexpr std::uint32_t kSetCurrentId = 1;
inline constexpr std::uint32_t kUninstallId = 2;
inline constexpr std::uint32_t kPrepareId = 4;
inline constexpr std::uint32_t kInstalledId = 5;

pb::WatchPacket make_list_request();
const std::vector<pb::WatchFaceItem>& items(const pb::WatchFaceList& list);
pb::WatchPacket make_set_current(std::string watchface_id);
pb::WatchPacket make_uninstall(std::string watchface_id);
pb::WatchPacket make_prepare_request(std::string watchface_id, std::uint32_t file_len);

}  // namespace tarvelin::miwear::watchface
