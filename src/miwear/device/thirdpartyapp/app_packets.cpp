/*
 * Builds the quick-app service's packets and reads the numbered fields of its messages. A builder
 * with a payload fills one message and hands it to make_service_packet together with the payload
 * member to set, the type and the packet id. The small accessors keep names such as f1 out of the
 * calling code; those returning a reference point into the message passed in, which must outlive
 * that reference.
 */
#include "miwear/device/thirdpartyapp/app_packets.hpp"

#include <utility>

#include "miwear/device/service_packet.hpp"

namespace tarvelin::miwear::quickapp {

namespace {

// The payload alternative chosen by the builders below; it has to stay paired with kType, since a
// packet carries both.
constexpr auto kService = pb::WatchPacket::kAppService;

}  // namespace

pb::WatchPacket make_list_request() { return make_packet(kType, kListId); }
const std::vector<pb::AppItem>& items(const pb::AppList& list) { return list.f1; }

pb::WatchPacket make_prepare_request(std::string package_name, std::uint32_t version_code,
                                     std::uint32_t file_len) {
  pb::AppPrepareRequest req;
  req.f1 = std::move(package_name);
  req.f2 = version_code;
  req.f3 = file_len;
  return make_service_packet<kService, pb::AppService::kAppPrepareRequest>(kType, kPrepareId, std::move(req));
}

std::int32_t prepare_status(const pb::AppPrepareResponse& r) { return r.f1; }

pb::AppIdentity make_identity(std::string package_name, pb::Bytes fingerprint) {
  pb::AppIdentity app;
  app.f1 = std::move(package_name);
  app.fingerprint = std::move(fingerprint);
  return app;
}

const std::string& package_name(const pb::AppIdentity& app) { return app.f1; }

// The payload is the bare identity, whereas a launch wraps the identity in a request beside the
// page.
pb::WatchPacket make_uninstall(pb::AppIdentity app) {
  return make_service_packet<kService, pb::AppService::kAppIdentity>(kType, kUninstallId, std::move(app));
}

pb::WatchPacket make_launch(pb::AppIdentity app, std::string page) {
  pb::AppLaunchRequest req;
  req.f1 = std::move(app);
  req.f2 = std::move(page);
  return make_service_packet<kService, pb::AppService::kAppLaunchRequest>(kType, kLaunchId, std::move(req));
}

// Sends the announced identity back unchanged; f2 is 1 whatever the app is.
pb::WatchPacket make_identity_answer(pb::AppIdentity app) {
  pb::AppServiceMsg8 answer;
  answer.f1 = std::move(app);
  answer.f2 = 1;
  return make_service_packet<kService, pb::AppService::kAppIdentityAnswer>(kType, kIdentityAnswerId,
                                                                           std::move(answer));
}

pb::WatchPacket make_message(pb::AppIdentity app, pb::Bytes data) {
  pb::QaicMessage msg;
  msg.f1 = std::move(app);
  msg.data = std::move(data);
  return make_service_packet<kService, pb::AppService::kQaicMessage>(kType, kMessageId, std::move(msg));
}

// The identity stored by make_message in the same field; the packet callback takes the package
// name for its delivery from here.
const pb::AppIdentity& message_app(const pb::QaicMessage& m) { return m.f1; }

}  // namespace tarvelin::miwear::quickapp
