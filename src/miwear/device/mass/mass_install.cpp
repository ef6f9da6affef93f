#include "miwear/device/mass/mass_install.hpp"

#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/resutils/app_handle_path.hpp"

namespace tarvelin::miwear {

Result<void> prepare_ready(std::int32_t status) {
  if (status != 0) return CoreError::message("Prepare not READY!");
  return ok();
}

asio::awaitable<Result<void>> install_bytes(ServiceDevice& device, const InstallKind& kind,
                                            std::span<const std::uint8_t> file, const MassProgress& progress,
                                            InstallTimeouts timeouts) {
  if (auto fits = check_mass_payload_size(file.size()); !fits) co_return fits;
  const pb::WatchPacket request = kind.prepare_request(file);
  auto reply = co_await device.request_proto(request, timeouts.mass.reply);
  if (!reply) co_return std::move(reply).error();
  auto ready = kind.check_prepare(*reply);
  if (!ready) co_return ready;

  std::unique_ptr<ProtoWaiter> final_waiter;
  if (kind.final_key) {
    auto waiter = device.expect_proto(*kind.final_key);
    if (!waiter) co_return std::move(waiter).error();
    final_waiter = *std::move(waiter);
  }
  auto sent = co_await send_mass(device, kind.data_type, file, progress, timeouts.mass);
  if (!sent) co_return sent;
  if (!final_waiter) co_return ok();
  auto final_message = co_await final_waiter->wait(timeouts.final_wait.value_or(kind.final_wait));
  if (!final_message) co_return std::move(final_message).error();
  co_return ok();
}

asio::awaitable<Result<void>> install_file(ServiceDevice& device, const InstallKind& kind, std::string path,
                                           const MassProgress& progress, InstallTimeouts timeouts) {
  auto file = co_await app_handle_path(std::move(path));
  if (!file) co_return std::move(file).error();
  auto installed = co_await install_bytes(device, kind, *file, progress, timeouts);
  co_return installed;
}

}  // namespace tarvelin::miwear
