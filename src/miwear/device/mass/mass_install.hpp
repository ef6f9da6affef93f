#pragma once
// The common road of the three installs: check and digest the file handed in, ask the watch's service to
// prepare, transfer the file, and wait for the service's final message where it sends one.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "lib/error.hpp"
#include "miwear/device/mass/send_mass.hpp"

namespace tarvelin::miwear {

struct InstallTimeouts {
  MassTimeouts mass;
  std::optional<std::chrono::milliseconds>
      final_wait;  // none: the kind's own (10 s watch face, 30 s quick app)
};

struct InstallKind {
  std::uint8_t data_type = 0;
  // The service's prepare request for the digested file.
  std::function<pb::WatchPacket(const MassBody& body)> prepare_request;
  // Nothing when the reply says ready, else the error text.
  std::function<Result<void>(const pb::WatchPacket& reply)> check_prepare;
  // The service's message after a complete transfer, and how long to wait for it.
  std::optional<pb::ProtoKey> final_key;
  std::chrono::milliseconds final_wait{0};
};

// Installs a digested body. The final message's waiter is registered before the transfer starts, so a
// message that comes right after the last part is not missed; success needs every part acknowledged and,
// where the kind has one, the final message. Fails with exactly one outermost text.
asio::awaitable<Result<void>> install_body(ServiceDevice& device, const InstallKind& kind,
                                           const MassBody& body, const MassProgress& progress,
                                           InstallTimeouts timeouts);

// The status check shared by the prepare replies: "Prepare not READY!" unless it is 0.
Result<void> prepare_ready(std::int32_t status);

}  // namespace tarvelin::miwear
