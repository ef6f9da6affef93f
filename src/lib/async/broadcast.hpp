#pragma once
// Broadcast: every message sent reaches every receiver subscribed at the time of sending.
//
// Contract:
// - BroadcastSender<T>(capacity) owns the channel; subscribe() gives a new receiver that sees only
//   messages sent after it subscribed. Destroying the sender closes the channel.
// - send(v) stores v for every live receiver and returns how many there are; with none, v is dropped
//   and 0 is returned (not an error for the callers here).
// - The last `capacity` messages are kept. A receiver that falls further behind is not silently skipped
//   ahead: its next recv() reports lagged (it missed messages), and later recv()s continue with the
//   oldest message still kept. A lag report thus always means "at least one message happened".
// - recv() completes with the next message, lagged, channel_closed (sender gone and nothing left), or
//   operation_aborted when cancelled (nothing consumed). try_recv() never waits (channel_empty).
// - To stop a piece of work when a message comes, race it with recv() through first_of.
// - One recv at a time per receiver; receivers are independent of each other. Any thread, any executor.

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/async/detail/wait_list.hpp"
#include "lib/async/errors.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin::async {

namespace detail {

template <class T>
struct BroadcastCore {
  explicit BroadcastCore(std::size_t capacity) : ring(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  WaitList<Unit> waiters;  // receivers parked until something changes
  std::uint64_t next_id = 0;
  std::vector<std::optional<T>> ring;
  std::uint64_t tail = 0;  // sequence number of the next message
  std::size_t receivers = 0;
  bool closed = false;

  void cancel_waiter(std::uint64_t id) {
    Completions<Unit> done;
    std::lock_guard lock(mutex);
    if (auto w = waiters.remove(id)) done.add_failure(std::move(w), aborted());
  }
  void wake_all(Completions<Unit>& done) {
    for (auto& w : waiters.take_all()) done.add(std::move(w), Unit{});
  }
  // The receiver's next outcome, or nullopt when it has to wait. Called under the lock.
  std::optional<Received<T>> take(std::uint64_t& next) {
    const std::uint64_t cap = ring.size();
    if (tail - next > cap) {
      next = tail - cap;
      return Received<T>::failed(make_error_code(AsyncErrc::lagged));
    }
    if (next < tail) return Received<T>::of(*ring[next++ % cap]);
    if (closed) return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    return std::nullopt;
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : core_(std::move(other.core_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      core_ = std::move(other.core_);
      next_ = other.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { leave(); }

  asio::awaitable<Received<T>> recv() {
    if (!core_) co_return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    for (;;) {
      if (auto r = poll()) co_return std::move(*r);
      auto try_now = [this](detail::BroadcastCore<T>& c) -> std::optional<detail::Ready<Unit>> {
        if (next_ < c.tail || c.closed) return detail::Ready<Unit>::of(Unit{});
        return std::nullopt;
      };
      auto [ec, unit] = co_await detail::async_wait<Unit>(core_, as_tuple_awaitable, std::move(try_now));
      (void)unit;
      if (ec) co_return Received<T>::failed(ec);
    }
  }

  Received<T> try_recv() {
    if (auto r = poll()) return std::move(*r);
    return Received<T>::failed(make_error_code(AsyncErrc::channel_empty));
  }

 private:
  template <class>
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core, std::uint64_t next)
      : core_(std::move(core)), next_(next) {}

  std::optional<Received<T>> poll() {
    if (!core_) return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    std::lock_guard lock(core_->mutex);
    return core_->take(next_);
  }
  void leave() {
    auto core = std::move(core_);
    if (!core) return;
    std::lock_guard lock(core->mutex);
    --core->receivers;
  }

  std::shared_ptr<detail::BroadcastCore<T>> core_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : core_(std::make_shared<detail::BroadcastCore<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    detail::Completions<Unit> done;
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    core_->wake_all(done);
  }

  std::size_t send(T value) {
    detail::Completions<Unit> done;
    std::lock_guard lock(core_->mutex);
    if (core_->receivers == 0) return 0;
    core_->ring[core_->tail % core_->ring.size()] = std::move(value);
    ++core_->tail;
    core_->wake_all(done);
    return core_->receivers;
  }

  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    return BroadcastReceiver<T>(core_, core_->tail);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }
  std::size_t capacity() const { return core_->ring.size(); }

 private:
  std::shared_ptr<detail::BroadcastCore<T>> core_;
};

}  // namespace tarvelin::async
