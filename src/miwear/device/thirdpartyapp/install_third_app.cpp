/*
 * Installs a quick app by describing it to the shared install_body routine. The file is digested
 * into a body first; an InstallKind then says how the prepare request is built, how its reply is
 * judged, which packet ends the install and how long to wait for that packet.
 */
#include "miwear/device/thirdpartyapp/install_third_app.hpp"

#include "miwear/device/reply_member.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::chrono::seconds kFinalWait{30};

}  // namespace

Result<void> app_prepare_ready(const pb::WatchPacket& reply) {
  auto response = reply_member<pb::WatchPacket::kAppService, pb::AppService::kAppPrepareResponse>(
      reply, {"App doesn't exsist!", "Prepare response doesn't exsist!"});
  // A reply of the wrong kind ends here with its text, so the status is read from a real prepare
  // response.
  if (!response) return std::move(response).error();
  return prepare_ready(quickapp::prepare_status(**response));
}

asio::awaitable<Result<void>> install_third_app(ServiceDevice& device, const MassSource& file,
                                                std::string package_name, std::uint32_t version_code,
                                                const MassProgress& progress, InstallTimeouts timeouts) {
  auto body = co_await digest_mass_body(file, mass_type::kQuickApp);
  if (!body) co_return std::move(body).error();
  // The lambda refers to package_name in this coroutine's frame, which lasts until install_body
  // has been awaited. The name is copied on each call and not moved, so building the request
  // leaves it intact.
  const InstallKind kind{
      mass_type::kQuickApp,
      [&package_name, version_code](const MassBody& b) {
        return quickapp::make_prepare_request(package_name, version_code, b.length());
      },
      app_prepare_ready,
      pb::ProtoKey{quickapp::kType, quickapp::kInstalledId},
      kFinalWait,
  };
  auto installed = co_await install_body(device, kind, *body, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
