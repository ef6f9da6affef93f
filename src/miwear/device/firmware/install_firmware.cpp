/*
 * Supplies the firmware-specific steps of an install and leaves the sequence to install_body. The
 * file is digested first, so a file that fails its size check or cannot be read never reaches the
 * watch; the digest then goes into the prepare request.
 */
#include "miwear/device/firmware/install_firmware.hpp"

#include "miwear/device/firmware/firmware_packets.hpp"
#include "miwear/device/reply_member.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "tools/hex.hpp"

namespace tarvelin::miwear {

pb::WatchPacket firmware_prepare_request(const crypto::Md5Digest& md5) {
  return firmware::make_prepare_request(hex_encode(md5));
}

Result<void> firmware_prepare_ready(const pb::WatchPacket& reply) {
  auto response = reply_member<pb::WatchPacket::kSystemService, pb::SystemService::kFirmwarePrepareResponse>(
      reply, {system::kNoSystemText, "Prepare response doesn't exsist!"});
  if (!response) return std::move(response).error();
  // The first * opens the Result and the second follows what it holds, so the error return above
  // has to come first.
  return prepare_ready(firmware::prepare_status(**response));
}

asio::awaitable<Result<void>> install_firmware(ServiceDevice& device, const MassSource& file,
                                               const MassProgress& progress, InstallTimeouts timeouts) {
  auto body = co_await digest_mass_body(file, mass_type::kFirmware);
  if (!body) co_return std::move(body).error();
  // With no final key, install_body registers no waiter and ends with the transfer.
  const InstallKind kind{
      mass_type::kFirmware,
      [](const MassBody& b) { return firmware_prepare_request(b.md5()); },
      firmware_prepare_ready,
      std::nullopt,
      {},
  };
  auto installed = co_await install_body(device, kind, *body, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
