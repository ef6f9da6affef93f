#include "miwear/device/watchface/install_watchface.hpp"

#include "logger/log.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/resutils/app_handle_path.hpp"
#include "miwear/device/resutils/reply_member.hpp"
#include "miwear/device/resutils/watchface_id.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::string_view kNoId = "000000000000";
constexpr std::chrono::seconds kFinalWait{10};

}  // namespace

Result<void> watchface_prepare_ready(const pb::WatchPacket& reply) {
  auto status = reply_member<reply_tag::kWatchFaceService, reply_tag::kWatchFacePrepareStatus>(
      reply, "WatchFace doesn't exsist!", "Prepare status doesn't exsist!");
  if (!status) return std::move(status).error();
  return prepare_ready(**status);
}

asio::awaitable<Result<void>> install_watchface(ServiceDevice& device, std::string file_path,
                                                const MassProgress& progress, InstallTimeouts timeouts) {
  // One read gives both the id and the bytes, so the two cannot disagree.
  auto file = co_await app_handle_path(std::move(file_path));
  if (!file) co_return std::move(file).error();
  std::string id = watchface_id_of(*file).value_or(std::string(kNoId));
  TLOG_INFO("app_lib::miwear::device::resutils", "watchface_id: {}", id);
  const InstallKind kind{
      mass_type::kWatchFace,
      [&id](std::span<const std::uint8_t> bytes) {
        return pb::make_watchface_prepare_request(id, static_cast<std::uint32_t>(bytes.size()));
      },
      watchface_prepare_ready,
      pb::ProtoKey{4, 5},
      kFinalWait,
  };
  auto installed = co_await install_bytes(device, kind, *file, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
