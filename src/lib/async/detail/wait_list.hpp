#pragma once
// The machinery under every async primitive: a FIFO of suspended operations that complete with
// (std::error_code, T), each resumed on its own executor and removable by Asio per-operation cancellation.
//
// A primitive keeps its state in a `Core` shared by reference counting, with these members:
//   std::mutex mutex; WaitList<T> waiters; std::uint64_t next_id;
//   void cancel_waiter(std::uint64_t id);   // removes the waiter (if still queued) and completes it aborted
// All state changes happen under `mutex`; completions are collected there and run after it is released.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvelin::async::detail {

// How many inline resumptions this thread is inside. A waiter resumed inline that completes another
// one inline gets it posted instead, so a chain of hand-offs never stacks up on one thread.
inline thread_local int inline_resume_depth = 0;

template <class T>
class Waiter {
 public:
  Waiter(std::uint64_t id, int tag) : id_(id), tag_(tag) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // Hand the outcome to the waiting operation on its own executor; never run it inline. A failure
  // carries no value: the operation gets a default-constructed one (an empty guard, no value).
  virtual void complete(T value) = 0;
  virtual void fail(std::error_code ec) = 0;
  // As complete(), but the operation resumes inside this call where its executor lets it run here at
  // once (its strand is free or already this thread's; this thread runs its pool), unless this thread
  // is already inside such a resumption.
  virtual void complete_here(T value) = 0;

  std::uint64_t id() const noexcept { return id_; }
  // Free for the primitive's use (the rw-lock marks writers with it).
  int tag() const noexcept { return tag_; }

 private:
  std::uint64_t id_;
  int tag_;
};

// Resumes `Handler` with (ec, Out(value)); Out is T unless the primitive hands out a wrapper of it.
template <class T, class Handler, class Out = T>
class HandlerWaiter final : public Waiter<T> {
 public:
  HandlerWaiter(std::uint64_t id, int tag, Handler handler)
      : Waiter<T>(id, tag),
        work_(
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(T value) override {
    auto ex = work_;
    asio::post(ex, [h = std::move(handler_), v = std::move(value), w = std::move(work_)]() mutable {
      std::move(h)(std::error_code{}, Out(std::move(v)));
    });
  }
  void fail(std::error_code ec) override {
    auto ex = work_;
    asio::post(ex,
               [h = std::move(handler_), ec, w = std::move(work_)]() mutable { std::move(h)(ec, Out{}); });
  }
  void complete_here(T value) override {
    if (inline_resume_depth > 0) {
      complete(std::move(value));
      return;
    }
    struct Depth {
      Depth() { ++inline_resume_depth; }
      ~Depth() { --inline_resume_depth; }
    } depth;
    auto ex = work_;
    asio::dispatch(ex, [h = std::move(handler_), v = std::move(value), w = std::move(work_)]() mutable {
      std::move(h)(std::error_code{}, Out(std::move(v)));
    });
  }

 private:
  // Tracked so that an io_context does not run out of work while an operation waits here.
  using WorkExecutor = std::decay_t<decltype(asio::prefer(
      std::declval<asio::associated_executor_t<Handler>>(), asio::execution::outstanding_work.tracked))>;
  WorkExecutor work_;
  Handler handler_;
};

template <class T>
using WaiterPtr = std::unique_ptr<Waiter<T>>;

template <class T>
class WaitList {
 public:
  bool empty() const noexcept { return list_.empty(); }
  std::size_t size() const noexcept { return list_.size(); }
  Waiter<T>& front() { return *list_.front(); }
  void push_back(WaiterPtr<T> w) { list_.push_back(std::move(w)); }
  WaiterPtr<T> pop_front() {
    WaiterPtr<T> w = std::move(list_.front());
    list_.pop_front();
    return w;
  }
  // The waiter with this id, taken out of the list; null when it already completed.
  WaiterPtr<T> remove(std::uint64_t id) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if ((*it)->id() == id) {
        WaiterPtr<T> w = std::move(*it);
        list_.erase(it);
        return w;
      }
    }
    return nullptr;
  }
  std::deque<WaiterPtr<T>> take_all() { return std::exchange(list_, {}); }

 private:
  std::deque<WaiterPtr<T>> list_;
};

// Completions decided under a primitive's lock and run after it is released. Granted ones resume
// inline (complete_here) when made with `here`.
template <class T>
class Completions {
 public:
  Completions() = default;
  explicit Completions(bool here) : here_(here) {}
  Completions(const Completions&) = delete;
  Completions& operator=(const Completions&) = delete;
  ~Completions() { run(); }

  void add(WaiterPtr<T> w, T value) { granted_.emplace_back(std::move(w), std::move(value)); }
  void add_failure(WaiterPtr<T> w, std::error_code ec) { failed_.emplace_back(std::move(w), ec); }
  void run() {
    for (auto& [w, value] : granted_) {
      if (here_) {
        w->complete_here(std::move(value));
      } else {
        w->complete(std::move(value));
      }
    }
    for (auto& [w, ec] : failed_) w->fail(ec);
    granted_.clear();
    failed_.clear();
  }

 private:
  std::vector<std::pair<WaiterPtr<T>, T>> granted_;
  std::vector<std::pair<WaiterPtr<T>, std::error_code>> failed_;
  bool here_ = false;
};

// What an operation completes with at once: a value, or (with no value) an error.
template <class T>
struct Ready {
  std::error_code error;
  std::optional<T> value;
  static Ready of(T v) { return Ready{{}, std::move(v)}; }
  static Ready failure(std::error_code ec) { return Ready{ec, std::nullopt}; }
};

// Starts an operation on `core` that completes with void(std::error_code, Out), Out built from the T
// the primitive grants. `try_now(Core&)` runs under the core's lock and returns a Ready<T> when the
// outcome is known at once (the operation still completes through its executor, never inline), or
// nullopt to wait in the queue.
template <class T, class Out = T, class Core, class Token, class TryNow>
auto async_wait(std::shared_ptr<Core> core, Token&& token, TryNow try_now, int tag = 0) {
  return asio::async_initiate<Token, void(std::error_code, Out)>(
      [core = std::move(core), try_now = std::move(try_now), tag](auto handler) mutable {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::optional<Ready<T>> ready;
        {
          std::lock_guard lock(core->mutex);
          ready = try_now(*core);
          if (!ready) {
            const std::uint64_t id = ++core->next_id;
            // Assigned under the lock, so a cancellation from another thread finds the waiter queued.
            if (slot.is_connected()) {
              slot.assign([weak = std::weak_ptr<Core>(core), id](asio::cancellation_type) {
                if (auto c = weak.lock()) c->cancel_waiter(id);
              });
            }
            core->waiters.push_back(
                std::make_unique<HandlerWaiter<T, Handler, Out>>(id, tag, std::move(handler)));
            return;
          }
        }
        HandlerWaiter<T, Handler, Out> now(0, tag, std::move(handler));
        if (ready->value) {
          now.complete(std::move(*ready->value));
        } else {
          now.fail(ready->error);
        }
      },
      token);
}

inline std::error_code aborted() noexcept { return asio::error::operation_aborted; }

}  // namespace tarvelin::async::detail
