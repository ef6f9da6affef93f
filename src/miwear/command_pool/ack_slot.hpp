#pragma once
// AckSlot: the device's acknowledgement waiters. The pool worker registers one before writing a frame
// that wants the watch's Ack.
//
// Two kinds. The single waiter completes on any Ack, whatever its sequence number; a new registration
// replaces it. Numbered waiters (pipelined mass parts) are kept in write order and matched by the Ack's
// sequence number: an Ack for the oldest one completes it; an Ack for a younger one means the watch
// skipped or reordered an acknowledgement, and completes every numbered waiter up to and including it
// with OutOfOrder. An Ack that matches no numbered waiter goes to the single waiter. Numbered waiters
// whose receiver is gone are forgotten.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/async/errors.hpp"
#include "lib/async/oneshot.hpp"

namespace tarvelin::miwear {

enum class AckOutcome : std::uint8_t { Acked, OutOfOrder };

class AckSlot {
 public:
  // A fresh waiter; the one already there is dropped, which closes its receiver ("channel closed").
  async::OneshotReceiver<async::Unit> register_waiter();
  // A waiter for the Ack of the frame numbered `seq`, behind the numbered waiters already there.
  async::OneshotReceiver<AckOutcome> register_numbered(std::uint8_t seq);

  // Hands the Ack for `seq` to its waiter. True when some waiter took it (also when its receiver is
  // gone).
  bool complete(std::uint8_t seq);
  // Completes the single waiter only.
  bool complete();

  bool has_waiter() const;
  // Drops every numbered waiter (their receivers see "channel closed").
  void drop_numbered();

 private:
  void prune_abandoned();

  mutable std::mutex mutex_;
  std::optional<async::OneshotSender<async::Unit>> sender_;
  std::deque<std::pair<std::uint8_t, async::OneshotSender<AckOutcome>>> numbered_;
};

}  // namespace tarvelin::miwear
