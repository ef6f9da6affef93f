#pragma once
// ReceiveQueue: the channel from the transport to the connection's receive loop. The transport's
// handler pushes events without ever blocking; the loop takes them in the order they were pushed.

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "lib/async/notify.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::miwear {

class ReceiveQueue {
 public:
  // Dropped once the queue is closed.
  void push(LinkEvent event) {
    const bool here = event.inline_ok;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      events_.push_back(std::move(event));
      ++unfinished_;
    }
    // From a transport that holds nothing meanwhile, a waiting loop handles the event inside this
    // call where it can, rather than behind a hand-off through the scheduler.
    if (here) {
      wake_.notify_one_inline();
    } else {
      wake_.notify_one();
    }
  }
  // Ends the loop at its next step; events still queued are dropped.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      events_.clear();
      unfinished_ = 0;
    }
    wake_.notify_one();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Moves every queued event into `out` (emptied first), oldest first. The two deques trade storage,
  // so a loop that keeps its own takes events without allocating.
  void take(std::deque<LinkEvent>& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    out.swap(events_);
  }
  // The loop starts work of its own (a frame given up), counted like an event until finished_one().
  void started_one() {
    std::lock_guard lock(mutex_);
    ++unfinished_;
  }
  // The loop has handled one taken event.
  void finished_one() {
    std::lock_guard lock(mutex_);
    if (unfinished_ > 0) --unfinished_;
  }
  // True when every pushed event has been handled (or dropped by close).
  bool drained() const {
    std::lock_guard lock(mutex_);
    return unfinished_ == 0;
  }
  // Signalled by every push and by close.
  async::Notify& wake() noexcept { return wake_; }

 private:
  mutable std::mutex mutex_;
  std::deque<LinkEvent> events_;
  std::size_t unfinished_ = 0;
  bool closed_ = false;
  async::Notify wake_;
};

}  // namespace tarvelin::miwear
