#pragma once
// Named builders and getters for the packets that the device link sends and reads, so that code
// outside the protocol layer never deals with numbered fields or oneof members.
// Getters return nullptr (or nullopt) when the packet does not carry that member.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pb/protocol/watch.pb.hpp"

namespace tarvelin::pb {

// WatchPacket.type of each service the program talks to.
namespace service_type {
inline constexpr std::int32_t kAuth = 1;
inline constexpr std::int32_t kSystem = 2;
inline constexpr std::int32_t kWatchFace = 4;
inline constexpr std::int32_t kApp = 20;
inline constexpr std::int32_t kMass = 22;
}  // namespace service_type

// Data types of a mass transfer.
namespace mass_data_type {
inline constexpr std::uint32_t kWatchFace = 16;
inline constexpr std::uint32_t kFirmware = 32;
inline constexpr std::uint32_t kQuickApp = 64;
}  // namespace mass_data_type

// A packet with no payload, e.g. the status request (2, 1).
WatchPacket make_packet(std::int32_t type, std::uint32_t id);

// Authentication: (1, 26) start, (1, 27) finish.
WatchPacket make_auth_start_request(std::span<const std::uint8_t> app_nonce);
const AuthStartResponse* auth_start_response(const WatchPacket& p);
std::span<const std::uint8_t> watch_nonce(const AuthStartResponse& r);
std::span<const std::uint8_t> watch_hmac(const AuthStartResponse& r);
// The application info that the finish request carries (encrypted): name "Tarvelin".
AuthAppInfo make_auth_app_info();
WatchPacket make_auth_finish_request(std::span<const std::uint8_t> app_hmac,
                                     std::span<const std::uint8_t> encrypted_app_info);
const AuthFinishResponse* auth_finish_response(const WatchPacket& p);

// System: (2, 1) status, (2, 2) identity, (2, 5) firmware prepare.
WatchPacket make_device_status_request();
WatchPacket make_device_identity_request();
const DeviceStatus* device_status(const WatchPacket& p);
const DeviceIdentity* device_identity(const WatchPacket& p);
// md5_hex: the firmware file's MD5 digest as 32 lower-case hexadecimal digits.
WatchPacket make_firmware_prepare_request(std::string md5_hex);
const FirmwarePrepareResponse* firmware_prepare_response(const WatchPacket& p);
// 0 means ready.
std::int32_t prepare_status(const FirmwarePrepareResponse& r);

// Watch faces: (4, 0) list, (4, 1) make current, (4, 2) uninstall, (4, 4) prepare.
WatchPacket make_watchface_list_request();
const WatchFaceList* watchface_list(const WatchPacket& p);
const std::vector<WatchFaceItem>& watchface_items(const WatchFaceList& list);
WatchPacket make_watchface_set_current(std::string watchface_id);
WatchPacket make_watchface_uninstall(std::string watchface_id);
WatchPacket make_watchface_prepare_request(std::string watchface_id, std::uint32_t file_len);
// The prepare reply's status (0 means ready).
std::optional<std::int32_t> watchface_prepare_status(const WatchPacket& p);

// Quick apps: (20, 0) list, (20, 1) prepare, (20, 3) uninstall, (20, 4) launch,
// (20, 7) answer to an app identity from the watch, (20, 8) message to an app.
WatchPacket make_app_list_request();
const AppList* app_list(const WatchPacket& p);
const std::vector<AppItem>& app_items(const AppList& list);
WatchPacket make_app_prepare_request(std::string package_name, std::uint32_t version_code,
                                     std::uint32_t file_len);
const AppPrepareResponse* app_prepare_response(const WatchPacket& p);
std::int32_t prepare_status(const AppPrepareResponse& r);
AppIdentity make_app_identity(std::string package_name, Bytes fingerprint);
const std::string& package_name(const AppIdentity& app);
WatchPacket make_app_uninstall(AppIdentity app);
WatchPacket make_app_launch(AppIdentity app, std::string page);
// An app identity that the watch sends unasked.
const AppIdentity* app_identity(const WatchPacket& p);
WatchPacket make_app_identity_answer(AppIdentity app);
WatchPacket make_qaic_message(AppIdentity app, Bytes data);
const QaicMessage* qaic_message(const WatchPacket& p);
const AppIdentity& qaic_app(const QaicMessage& m);

// Mass transfer: (22, 0) prepare.
WatchPacket make_mass_prepare_request(std::uint32_t data_type, std::span<const std::uint8_t> md5,
                                      std::uint32_t file_len);
const MassPrepareResponse* mass_prepare_response(const WatchPacket& p);
// 0 means ready; the largest accepted part is in expected_slice_length.
std::int32_t prepare_status(const MassPrepareResponse& r);

}  // namespace tarvelin::pb
