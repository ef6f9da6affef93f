/*
 * Runs an install as a strict sequence in which the first failure ends it: prepare request, check
 * of the reply, optional waiter, transfer, final message. What varies between installs comes from
 * the InstallKind callbacks.
 */
#include "miwear/device/mass/mass_install.hpp"

namespace tarvelin::miwear {

Result<void> prepare_ready(std::int32_t status) {
  if (status != 0) return CoreError::message("Prepare not READY!");
  return ok();
}

asio::awaitable<Result<void>> install_body(ServiceDevice& device, const InstallKind& kind,
                                           const MassBody& body, const MassProgress& progress,
                                           InstallTimeouts timeouts) {
  const pb::WatchPacket request = kind.prepare_request(body);
  auto reply = co_await device.request_proto(request, timeouts.mass.reply);
  if (!reply) co_return std::move(reply).error();
  auto ready = kind.check_prepare(*reply);
  if (!ready) co_return ready;

  std::unique_ptr<ProtoWaiter> final_waiter;
  if (kind.final_key) {
    auto waiter = device.expect_proto(*kind.final_key);
    if (!waiter) co_return std::move(waiter).error();
    // Owned by this coroutine, so a failed transfer destroys the waiter on return.
    final_waiter = *std::move(waiter);
  }
  auto sent = co_await send_mass(device, body, progress, timeouts.mass);
  if (!sent) co_return sent;
  if (!final_waiter) co_return ok();
  // A wait given by the caller overrides the kind's own, and it is counted from the end of the
  // transfer.
  auto final_message = co_await final_waiter->wait(timeouts.final_wait.value_or(kind.final_wait));
  if (!final_message) co_return std::move(final_message).error();
  co_return ok();
}

}  // namespace tarvelin::miwear
