#include "miwear/device/firmware/install_firmware.hpp"

#include "crypto/md5.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/resutils/app_handle_path.hpp"
#include "miwear/device/resutils/reply_member.hpp"
#include "tools/hex.hpp"

namespace tarvelin::miwear {

Result<pb::WatchPacket> firmware_prepare_request(std::span<const std::uint8_t> file) {
  auto md5 = crypto::md5_digest(file);
  if (!md5) return std::move(md5).error();
  return pb::make_firmware_prepare_request(hex_encode(*md5));
}

Result<void> firmware_prepare_ready(const pb::WatchPacket& reply) {
  auto response = reply_member<reply_tag::kSystemService, reply_tag::kFirmwarePrepareResponse>(
      reply, "System doesn't exsist!", "Prepare response doesn't exsist!");
  if (!response) return std::move(response).error();
  return prepare_ready(pb::prepare_status(**response));
}

asio::awaitable<Result<void>> install_firmware(ServiceDevice& device, std::string file_path,
                                               const MassProgress& progress, InstallTimeouts timeouts) {
  auto file = co_await app_handle_path(std::move(file_path));
  if (!file) co_return std::move(file).error();
  auto request = firmware_prepare_request(*file);
  if (!request) co_return std::move(request).error();
  const InstallKind kind{
      mass_type::kFirmware,
      [&request](std::span<const std::uint8_t>) { return *request; },
      firmware_prepare_ready,
      std::nullopt,
      {},
  };
  auto installed = co_await install_bytes(device, kind, *file, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
