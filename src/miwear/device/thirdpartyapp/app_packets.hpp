#pragma once
// The quick-app service's packets (WatchPacket.type 20): (20, 0) list, (20, 1) prepare, (20, 3)
// uninstall, (20, 4) launch, (20, 7) answer to an app identity from the watch, (20, 8) message to an app;
// the watch's (20, 2) ends an install.

#include <cstdint>
#include <string>
#include <vector>

#include "pb/watch.hpp"

namespace tarvelin::miwear::quickapp {

inline constexpr std::int32_t kType = 20;
inline constexpr std::uint32_t kListId = 0;
inline constexpr std::uint32_t kPrepareId = 1;
inline constexpr std::uint32_t kInstalledId = 2;
inline constexpr std::uint32_t kUninstallId = 3;
inline constexpr std::uint32_t kLaunchId = 4;
inline constexpr std::uint32_t kIdentityAnswerId = 7;
inline constexpr std::uint32_t kMessageId = 8;

pb::WatchPacket make_list_request();
const std::vector<pb::AppItem>& items(const pb::AppList& list);
pb::WatchPacket make_prepare_request(std::string package_name, std::uint32_t version_code,
                                     std::uint32_t file_len);
// 0 means ready.
std::int32_t prepare_status(const pb::AppPrepareResponse& r);
pb::AppIdentity make_identity(std::string package_name, pb::Bytes fingerprint);
const std::string& package_name(const pb::AppIdentity& app);
pb::WatchPacket make_uninstall(pb::AppIdentity app);
pb::WatchPacket make_launch(pb::AppIdentity app, std::string page);
pb::WatchPacket make_identity_answer(pb::AppIdentity app);
pb::WatchPacket make_message(pb::AppIdentity app, pb::Bytes data);
const pb::AppIdentity& message_app(const pb::QaicMessage& m);

}  // namespace tarvelin::miwear::quickapp
