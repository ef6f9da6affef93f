#pragma once
// Oneshot: a channel that carries at most one value from one sender to one receiver.
//
// Contract:
// - make_oneshot<T>() gives the two ends; both are move-only.
// - OneshotSender::send(v) delivers v and returns true, or returns false (dropping v) when the receiver is
//   gone. send_inline(v) does the same and may resume a waiting receiver before it returns. A sender
//   destroyed without sending closes the channel: the receiver completes with channel_closed ("channel
//   closed").
// - OneshotReceiver::receive() completes once, with the value (also when it was sent before the wait
//   began) or with channel_closed; receive_for(d) also ends with deadline_elapsed ("deadline has elapsed")
//   after d. A receive cancelled from outside completes with operation_aborted; a value sent meanwhile
//   stays in the channel for the next receive, except when it had already been handed to the cancelled
//   wait.
// - One receive at a time per receiver. Any thread, any executor.

#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/async/detail/wait_list.hpp"
#include "lib/async/errors.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin::async {

namespace detail {

template <class T>
struct OneshotCore {
  std::mutex mutex;
  WaitList<T> waiters;
  std::uint64_t next_id = 0;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;

  void cancel_waiter(std::uint64_t id) {
    Completions<T> done;
    std::lock_guard lock(mutex);
    if (auto w = waiters.remove(id)) done.add_failure(std::move(w), aborted());
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers the value; false when the receiver has gone (or this sender is empty).
  bool send(T value) { return deliver(std::move(value), false); }

  // As send(), but a receiver already waiting may resume inside this call, before it returns: where
  // its executor lets it run here at once (its strand is free or is the caller's own, and this thread
  // runs its pool), and only when this thread is not already inside such a resumption (then it is
  // posted, as by send()). So call it with your own state settled and holding no lock the receiver
  // might take.
  bool send_inline(T value) { return deliver(std::move(value), true); }

  // True when the receiver has gone, so a send would be dropped.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }
  bool valid() const noexcept { return core_ != nullptr; }

 private:
  bool deliver(T value, bool here) {
    auto core = std::move(core_);
    if (!core) return false;
    detail::Completions<T> done(here);
    std::lock_guard lock(core->mutex);
    core->sender_alive = false;
    if (!core->receiver_alive) return false;
    if (!core->waiters.empty()) {
      done.add(core->waiters.pop_front(), std::move(value));
    } else {
      core->value.emplace(std::move(value));
    }
    return true;
  }

  void close() {
    auto core = std::move(core_);
    if (!core) return;
    detail::Completions<T> done;
    std::lock_guard lock(core->mutex);
    core->sender_alive = false;
    while (!core->waiters.empty()) {
      done.add_failure(core->waiters.pop_front(), make_error_code(AsyncErrc::channel_closed));
    }
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Completion signature: void(std::error_code, std::optional<T>); the value is present exactly when the
  // code is empty.
  template <class Token = asio::use_awaitable_t<>>
  auto async_receive(Token&& token = {}) {
    return detail::async_wait<T, std::optional<T>>(
        core_, std::forward<Token>(token), [](detail::OneshotCore<T>& c) -> std::optional<detail::Ready<T>> {
          if (c.value) {
            auto ready = detail::Ready<T>::of(std::move(*c.value));
            c.value.reset();
            return ready;
          }
          if (!c.sender_alive) return detail::Ready<T>::failure(make_error_code(AsyncErrc::channel_closed));
          return std::nullopt;
        });
  }

  asio::awaitable<Received<T>> receive() {
    if (!core_) co_return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    auto [ec, value] = co_await async_receive(as_tuple_awaitable);
    co_return Received<T>{ec, std::move(value)};
  }

  // As receive(), ending with deadline_elapsed once `timeout` has passed.
  asio::awaitable<Received<T>> receive_for(std::chrono::steady_clock::duration timeout) {
    co_return co_await with_timeout(receive(), timeout);
  }

  // The value if it has been sent; channel_empty while it has not, channel_closed when it never will be.
  Received<T> try_receive() {
    if (!core_) return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    std::lock_guard lock(core_->mutex);
    if (core_->value) return Received<T>{{}, std::exchange(core_->value, std::nullopt)};
    if (!core_->sender_alive) return Received<T>::failed(make_error_code(AsyncErrc::channel_closed));
    return Received<T>::failed(make_error_code(AsyncErrc::channel_empty));
  }

  bool valid() const noexcept { return core_ != nullptr; }

 private:
  void close() {
    auto core = std::move(core_);
    if (!core) return;
    std::optional<T> dropped;
    std::lock_guard lock(core->mutex);
    core->receiver_alive = false;
    dropped = std::exchange(core->value, std::nullopt);
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace tarvelin::async
