#pragma once
// The mass transfer: one whole file to the connected watch, after the install's own prepare step.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "lib/error.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/mass/mass_source.hpp"
#include "miwear/device/service_device.hpp"
#include "records/progress_records.hpp"

namespace tarvelin::miwear {

// Receives one SendMassCallbackData per part once the watch has acknowledged it; a failure to deliver is
// the receiver's own business and never fails the transfer.
using MassProgress = std::function<void(const SendMassCallbackData&)>;

struct MassTimeouts {
  std::chrono::milliseconds reply = kDefaultReplyTimeout;     // the prepare requests' replies
  std::chrono::milliseconds part_ack = kDefaultReplyTimeout;  // each part's acknowledgement
  // How many parts may wait for their acknowledgement at once; none: mass_send_window of APP_CONFIG.
  std::optional<std::uint32_t> window;
};

// Asks the watch to prepare (data type, MD5, length) and sends the body's parts on the Mass channel,
// under the device's write lock and with the mass-sending flag set. With a window of 1 each part goes
// out after the watch acknowledged the one before and any Ack counts; with a window of w up to w parts
// wait for their Acks at once, each matched by its frame's sequence number and taken in part order. The
// resume point and the progress advance only over acknowledged parts, in order. Starts at the first part
// not yet acknowledged when MASS_STATE holds this transfer (same watch, file, data type and part size),
// else at part 1. Succeeds only when the watch has acknowledged every part. Fails with one outermost
// text: "Mass
// prepare request_proto call failed" over the request's error, the three reply-check texts, the part-size
// texts of plan_mass_parts, "Device disconnected during mass send", "Failed to send mass data part p/n"
// over the send error, "Mass data part p/n was not acknowledged: " + the cause, or the source's read
// error.
asio::awaitable<Result<void>> send_mass(ServiceDevice& device, const MassBody& body,
                                        const MassProgress& progress, MassTimeouts timeouts = {});

// The body's digest pass on the blocking pool; every size check runs before it reads (MassBody::digest).
asio::awaitable<Result<MassBody>> digest_mass_body(const MassSource& source, std::uint8_t data_type);

// Both: a source too large for the u32 length or for 65,535 parts is refused before anything is sent.
asio::awaitable<Result<void>> send_mass(ServiceDevice& device, std::uint8_t data_type,
                                        const MassSource& source, const MassProgress& progress,
                                        MassTimeouts timeouts = {});

// The mass prepare reply's expected_slice_length (0 when absent), or "Mass field was not present in the
// received protobuf.", "Prepare response field was not present in the received protobuf." or "Mass data
// prepare was not READY.".
Result<std::uint32_t> mass_prepare_slice_length(const pb::WatchPacket& reply);

}  // namespace tarvelin::miwear
