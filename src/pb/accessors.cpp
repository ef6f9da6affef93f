/*
 * Builds the packets exchanged with a watch and picks typed messages out of received ones, so that
 * callers need not handle payload tags or member numbers. Packets start in make_packet, either
 * directly or through make, which then fills in the service and its member. Lookups go through
 * find and come back empty when the packet carries something else, so one received packet can be
 * tried against several of them. Small helpers then read single fields from the message that was
 * found.
 */
#include "pb/accessors.hpp"

#include <utility>

namespace tarvelin::pb {
namespace {

// Payload tags of the services in WatchPacket.
constexpr std::uint32_t kAuthTag = 3;
constexpr std::uint32_t kSystemTag = 4;
constexpr std::uint32_t kWatchFaceTag = 6;
constexpr std::uint32_t kAppTag = 22;
constexpr std::uint32_t kMassTag = 24;

// Sent by the watch-face prepare request in its field 3.
constexpr std::uint64_t kWatchFacePrepareField3 = 65536;

// Member M of the service message at payload tag S, if the packet carries exactly that.
template <std::uint32_t S, std::uint32_t M>
const auto* find(const WatchPacket& p) {
  // Both levels must match: the payload has to hold service S, and that service member M. The
  // result points into the packet, so it must not be used after the packet is gone or its payload
  // replaced.
  const auto* service = get_if<S>(p.payload);
  return service != nullptr ? get_if<M>(service->packet) : nullptr;
}

// A packet whose service S holds member M built from args.
template <std::uint32_t S, std::uint32_t M, class... Args>
WatchPacket make(std::int32_t type, std::uint32_t id, Args&&... args) {
  WatchPacket p = make_packet(type, id);
  // The inner emplace selects the service and returns it, and the outer one then fills that
  // service's packet. The type argument is set separately from tag S and is not compared with it,
  // so each caller has to pair the two correctly.
  emplace<M>(emplace<S>(p.payload).packet, std::forward<Args>(args)...);
  return p;
}

// Copies the bytes, so a request does not depend on the caller's buffer once it is built.
Bytes to_bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Leaves the payload unset. The status, identity and list requests are sent in just this form,
// told apart by type and id alone.
WatchPacket make_packet(std::int32_t type, std::uint32_t id) {
  WatchPacket p;
  p.type = type;
  p.id = id;
  return p;
}

WatchPacket make_auth_start_request(std::span<const std::uint8_t> app_nonce) {
  AuthStartRequest req;
  req.f1 = to_bytes(app_nonce);
  // Packet ids and member numbers are separate: the two auth requests use ids 26 and 27 with
  // members 30 and 32, while their responses are looked up at members 31 and 33.
  return make<kAuthTag, 30>(service_type::kAuth, 26, std::move(req));
}

const AuthStartResponse* auth_start_response(const WatchPacket& p) { return find<kAuthTag, 31>(p); }
// A view into the response, not a copy; it is valid only while the response lives.
std::span<const std::uint8_t> watch_nonce(const AuthStartResponse& r) { return r.f1; }
std::span<const std::uint8_t> watch_hmac(const AuthStartResponse& r) { return r.f2; }

// Gives a bare message, not a packet. make_auth_finish_request takes bytes, so turning this into
// bytes is up to the caller.
AuthAppInfo make_auth_app_info() {
  AuthAppInfo info;
  info.f1 = 0;
  info.f3 = "Tarvelin";
  info.f4 = 0xFFFFFFFFU;
  return info;
}

WatchPacket make_auth_finish_request(std::span<const std::uint8_t> app_hmac,
                                     std::span<const std::uint8_t> encrypted_app_info) {
  AuthFinishRequest req;
  req.f1 = to_bytes(app_hmac);
  req.f2 = to_bytes(encrypted_app_info);
  return make<kAuthTag, 32>(service_type::kAuth, 27, std::move(req));
}

const AuthFinishResponse* auth_finish_response(const WatchPacket& p) { return find<kAuthTag, 33>(p); }

WatchPacket make_device_status_request() { return make_packet(service_type::kSystem, 1); }
WatchPacket make_device_identity_request() { return make_packet(service_type::kSystem, 2); }
// The member read here is not the request's id: the status request has id 1 and its answer is
// member 2, the identity request has id 2 and its answer is member 3.
const DeviceStatus* device_status(const WatchPacket& p) { return find<kSystemTag, 2>(p); }
const DeviceIdentity* device_identity(const WatchPacket& p) { return find<kSystemTag, 3>(p); }

// The digest travels as text here, while make_mass_prepare_request copies its digest as raw bytes.
WatchPacket make_firmware_prepare_request(std::string md5_hex) {
  FirmwarePrepareRequest req;
  req.f1 = true;
  req.f2 = 0;
  req.f3 = "9.9.9";
  req.f4 = std::move(md5_hex);
  req.f5 = "Tarvelin Update";
  return make<kSystemTag, 16>(service_type::kSystem, 5, std::move(req));
}

const FirmwarePrepareResponse* firmware_prepare_response(const WatchPacket& p) {
  return find<kSystemTag, 17>(p);
}
std::int32_t prepare_status(const FirmwarePrepareResponse& r) { return r.f1; }

WatchPacket make_watchface_list_request() { return make_packet(service_type::kWatchFace, 0); }
const WatchFaceList* watchface_list(const WatchPacket& p) { return find<kWatchFaceTag, 1>(p); }
const std::vector<WatchFaceItem>& watchface_items(const WatchFaceList& list) { return list.f1; }

WatchPacket make_watchface_set_current(std::string watchface_id) {
  return make<kWatchFaceTag, 2>(service_type::kWatchFace, 1, std::move(watchface_id));
}

// Fills the same member as make_watchface_set_current, with the same string; only the id, 2
// instead of 1, makes it an uninstall.
WatchPacket make_watchface_uninstall(std::string watchface_id) {
  return make<kWatchFaceTag, 2>(service_type::kWatchFace, 2, std::move(watchface_id));
}

WatchPacket make_watchface_prepare_request(std::string watchface_id, std::uint32_t file_len) {
  WatchFacePrepareRequest req;
  req.f1 = std::move(watchface_id);
  req.f2 = file_len;
  req.f3 = kWatchFacePrepareField3;
  return make<kWatchFaceTag, 6>(service_type::kWatchFace, 4, std::move(req));
}

std::optional<std::int32_t> watchface_prepare_status(const WatchPacket& p) {
  const auto* status = find<kWatchFaceTag, 5>(p);
  // The member is a bare number, so it is copied out into an optional. A status of 0 thus stays
  // distinct from a packet that carries no status.
  return status != nullptr ? std::optional<std::int32_t>(*status) : std::nullopt;
}

WatchPacket make_app_list_request() { return make_packet(service_type::kApp, 0); }
const AppList* app_list(const WatchPacket& p) { return find<kAppTag, 1>(p); }
const std::vector<AppItem>& app_items(const AppList& list) { return list.f1; }

WatchPacket make_app_prepare_request(std::string package_name, std::uint32_t version_code,
                                     std::uint32_t file_len) {
  AppPrepareRequest req;
  req.f1 = std::move(package_name);
  req.f2 = version_code;
  req.f3 = file_len;
  return make<kAppTag, 2>(service_type::kApp, 1, std::move(req));
}

const AppPrepareResponse* app_prepare_response(const WatchPacket& p) { return find<kAppTag, 3>(p); }
std::int32_t prepare_status(const AppPrepareResponse& r) { return r.f1; }

// The identity is passed by value to the uninstall, launch, answer and message makers, which move
// it into the packet; a caller that needs it again passes a copy.
AppIdentity make_app_identity(std::string package_name, Bytes fingerprint) {
  AppIdentity app;
  app.f1 = std::move(package_name);
  app.fingerprint = std::move(fingerprint);
  return app;
}

const std::string& package_name(const AppIdentity& app) { return app.f1; }

WatchPacket make_app_uninstall(AppIdentity app) {
  return make<kAppTag, 5>(service_type::kApp, 3, std::move(app));
}

WatchPacket make_app_launch(AppIdentity app, std::string page) {
  AppLaunchRequest req;
  req.f1 = std::move(app);
  req.f2 = std::move(page);
  return make<kAppTag, 6>(service_type::kApp, 4, std::move(req));
}

// Reads the same member that make_app_uninstall fills, and checks neither type nor id, so a caller
// that must tell such packets apart has to look at the id itself.
const AppIdentity* app_identity(const WatchPacket& p) { return find<kAppTag, 5>(p); }

WatchPacket make_app_identity_answer(AppIdentity app) {
  AppServiceMsg8 answer;
  answer.f1 = std::move(app);
  answer.f2 = 1;
  return make<kAppTag, 8>(service_type::kApp, 7, std::move(answer));
}

WatchPacket make_qaic_message(AppIdentity app, Bytes data) {
  QaicMessage msg;
  msg.f1 = std::move(app);
  msg.data = std::move(data);
  return make<kAppTag, 9>(service_type::kApp, 8, std::move(msg));
}

// Messages use member 9 in both directions: this finds what make_qaic_message builds.
const QaicMessage* qaic_message(const WatchPacket& p) { return find<kAppTag, 9>(p); }
const AppIdentity& qaic_app(const QaicMessage& m) { return m.f1; }

WatchPacket make_mass_prepare_request(std::uint32_t data_type, std::span<const std::uint8_t> md5,
                                      std::uint32_t file_len) {
  MassPrepareRequest req;
  req.f1 = data_type;
  req.f2 = to_bytes(md5);
  req.f3 = file_len;
  return make<kMassTag, 1>(service_type::kMass, 0, std::move(req));
}

const MassPrepareResponse* mass_prepare_response(const WatchPacket& p) { return find<kMassTag, 2>(p); }
// The status is in f2 here, unlike the firmware and app overloads, which read f1.
std::int32_t prepare_status(const MassPrepareResponse& r) { return r.f2; }

}  // namespace tarvelin::pb
