#pragma once
// AsyncMutex: a mutual-exclusion lock awaited by coroutines instead of blocking threads.
//
// Contract:
// - lock() completes with a Guard that owns the lock; the lock is released when the Guard is destroyed or
//   unlock() is called on it.
// - Strictly first come, first served: unlocking hands the lock to the longest waiter, never to a newcomer.
// - A waiting lock() can be cancelled (Asio per-operation cancellation, e.g. by first_of); it then completes
//   with operation_aborted and does not own the lock. A Guard that is handed over but never reaches its
//   coroutine is destroyed on the way and releases the lock, so the lock is never lost.
// - Not recursive: a holder that locks again waits forever.
// - Any thread, any executor; waiters resume on their own executor.

#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/async/detail/wait_list.hpp"

namespace tarvelin::async {

class AsyncMutex {
  struct Core;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        core_ = std::move(other.core_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    bool owns_lock() const noexcept { return core_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }
    void unlock() {
      if (auto core = std::move(core_)) core->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  AsyncMutex() : core_(std::make_shared<Core>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Completion signature: void(std::error_code, Guard).
  template <class Token = asio::use_awaitable_t<>>
  auto lock(Token&& token = {}) {
    return detail::async_wait<Guard>(core_, std::forward<Token>(token),
                                     [](Core& c) -> std::optional<detail::Ready<Guard>> {
                                       if (c.locked) return std::nullopt;
                                       c.locked = true;
                                       return detail::Ready<Guard>::of(Guard(c.shared_from_this()));
                                     });
  }

  // The lock when it is free right now; an empty Guard otherwise.
  Guard try_lock() {
    std::lock_guard lock(core_->mutex);
    if (core_->locked) return Guard();
    core_->locked = true;
    return Guard(core_);
  }

  bool is_locked() const {
    std::lock_guard lock(core_->mutex);
    return core_->locked;
  }

 private:
  struct Core : std::enable_shared_from_this<Core> {
    std::mutex mutex;
    detail::WaitList<Guard> waiters;
    std::uint64_t next_id = 0;
    bool locked = false;

    void unlock() {
      detail::Completions<Guard> done;
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      // Ownership passes straight to the first waiter; `locked` stays set.
      done.add(waiters.pop_front(), Guard(shared_from_this()));
    }

    void cancel_waiter(std::uint64_t id) {
      detail::Completions<Guard> done;
      std::lock_guard lock(mutex);
      if (auto w = waiters.remove(id)) done.add_failure(std::move(w), detail::aborted());
    }
  };

  std::shared_ptr<Core> core_;
};

}  // namespace tarvelin::async
