#pragma once
// The records of the command pool: one queued command, its stage, and the worker's reply.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/async/errors.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/error.hpp"
#include "miwear/command_pool/ack_slot.hpp"
#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

// Stored as one byte. RegisterAck's flag says whether the frame is written without the device's write
// lock (true) or under it (false).
enum class PooledCommandStage : std::uint8_t {
  RegisterAckLocked = 0,    // RegisterAck(false)
  RegisterAckUnlocked = 1,  // RegisterAck(true)
  Send = 2,
  WaitAck = 3,
};

// "RegisterAck(false)", "RegisterAck(true)", "Send" or "WaitAck".
std::string_view pooled_command_stage_text(PooledCommandStage stage) noexcept;

// Every stage but RegisterAck(true) writes under the device's write lock.
constexpr bool stage_takes_write_lock(PooledCommandStage stage) noexcept {
  return stage != PooledCommandStage::RegisterAckUnlocked;
}

// The frame was written (and, for WaitAck, acknowledged).
struct PoolDone {};
// The frame was written; `ack` completes when the watch's next Ack arrives, or closes when a later
// registration replaces it.
struct PoolAckReceiver {
  async::OneshotReceiver<async::Unit> ack;
};
struct PoolFailed {
  CoreError error;
};
// As PoolAckReceiver, for a command whose Ack is matched by its frame's sequence number.
struct PoolNumberedAck {
  async::OneshotReceiver<AckOutcome> ack;
};
using PoolReply = std::variant<PoolDone, PoolAckReceiver, PoolFailed, PoolNumberedAck>;

struct PooledCommand {
  Bytes data;  // what follows the channel and encryption bytes, not yet encrypted
  std::optional<std::chrono::nanoseconds> timeout;  // how long WaitAck waits; none: the pool's default
  async::OneshotSender<PoolReply> reply;
  DataEncryption encryption = DataEncryption::Plain;
  PooledCommandStage stage = PooledCommandStage::Send;
  DataChannel channel = DataChannel::Pb;
  // RegisterAck only: wait for the Ack carrying this frame's sequence number (PoolNumberedAck) rather
  // than for the next Ack of any number.
  bool numbered_ack = false;
};

// A command with a new reply channel, and the receiving end the pusher keeps.
inline std::pair<PooledCommand, async::OneshotReceiver<PoolReply>> make_pooled_command(
    Bytes data, DataChannel channel, DataEncryption encryption, PooledCommandStage stage,
    std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
  auto [tx, rx] = async::make_oneshot<PoolReply>();
  return {PooledCommand{std::move(data), timeout, std::move(tx), encryption, stage, channel}, std::move(rx)};
}

}  // namespace tarvelin::miwear
