#include "miwear/device/thirdpartyapp/install_third_app.hpp"

#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/resutils/reply_member.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::chrono::seconds kFinalWait{30};

}  // namespace

Result<void> app_prepare_ready(const pb::WatchPacket& reply) {
  auto response = reply_member<reply_tag::kAppService, reply_tag::kAppPrepareResponse>(
      reply, "App doesn't exsist!", "Prepare response doesn't exsist!");
  if (!response) return std::move(response).error();
  return prepare_ready(pb::prepare_status(**response));
}

asio::awaitable<Result<void>> install_third_app(ServiceDevice& device, std::string file_path,
                                                std::string package_name, std::uint32_t version_code,
                                                const MassProgress& progress, InstallTimeouts timeouts) {
  const InstallKind kind{
      mass_type::kQuickApp,
      [&package_name, version_code](std::span<const std::uint8_t> bytes) {
        return pb::make_app_prepare_request(package_name, version_code,
                                            static_cast<std::uint32_t>(bytes.size()));
      },
      app_prepare_ready,
      pb::ProtoKey{20, 2},
      kFinalWait,
  };
  auto installed = co_await install_file(device, kind, std::move(file_path), progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
