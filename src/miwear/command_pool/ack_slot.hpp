#pragma once
// AckSlot: the device's single acknowledgement waiter. The pool worker registers it before writing a
// frame that wants the watch's Ack; the receive path completes it on any Ack, whatever its sequence
// number.

#include <mutex>
#include <optional>

#include "lib/async/errors.hpp"
#include "lib/async/oneshot.hpp"

namespace tarvelin::miwear {

class AckSlot {
 public:
  // A fresh waiter; the one already there is dropped, which closes its receiver ("channel closed").
  async::OneshotReceiver<async::Unit> register_waiter();

  // Takes the waiter out and completes it. True when there was one (also when its receiver is gone).
  bool complete();

  bool has_waiter() const;

 private:
  mutable std::mutex mutex_;
  std::optional<async::OneshotSender<async::Unit>> sender_;
};

}  // namespace tarvelin::miwear
