#pragma once
// AsyncRwLock: many readers or one writer, awaited by coroutines.
//
// Contract:
// - read() completes with a ReadGuard, write() with a WriteGuard; the lock is released when the guard is
//   destroyed or unlock() is called on it.
// - Fair, first come first served: a reader that arrives while a writer waits queues behind that writer,
//   so writers are never starved. Consequence: a task that already holds a read guard must not take a
//   second one while it still holds the first; a writer queued in between would make it wait forever.
// - When the lock becomes free, the first waiter is admitted; a run of readers at the front is admitted
//   together.
// - A waiting read()/write() can be cancelled (completes with operation_aborted, owning nothing); a guard
//   that never reaches its coroutine releases the lock on destruction.
// - Any thread, any executor; waiters resume on their own executor.

#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/async/detail/wait_list.hpp"

namespace tarvelin::async {

class AsyncRwLock {
  struct Core;

  // The one owning handle of a granted read or write hold; both guards wrap it.
  class Permit {
   public:
    Permit() = default;
    Permit(std::shared_ptr<Core> core, bool writer) : core_(std::move(core)), writer_(writer) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        core_ = std::move(other.core_);
        writer_ = other.writer_;
      }
      return *this;
    }
    ~Permit() { release(); }
    bool held() const noexcept { return core_ != nullptr; }
    void release() {
      if (auto core = std::move(core_)) core->release(writer_);
    }

   private:
    std::shared_ptr<Core> core_;
    bool writer_ = false;
  };

 public:
  template <bool Writer>
  class Guard {
   public:
    Guard() = default;
    explicit Guard(Permit permit) : permit_(std::move(permit)) {}
    bool owns_lock() const noexcept { return permit_.held(); }
    explicit operator bool() const noexcept { return owns_lock(); }
    void unlock() { permit_.release(); }

   private:
    Permit permit_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock() : core_(std::make_shared<Core>()) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Shared hold. Completion signature: void(std::error_code, ReadGuard).
  template <class Token = asio::use_awaitable_t<>>
  auto read(Token&& token = {}) {
    return acquire<false>(std::forward<Token>(token));
  }

  // Exclusive hold. Completion signature: void(std::error_code, WriteGuard).
  template <class Token = asio::use_awaitable_t<>>
  auto write(Token&& token = {}) {
    return acquire<true>(std::forward<Token>(token));
  }

  ReadGuard try_read() { return ReadGuard(try_acquire(false)); }
  WriteGuard try_write() { return WriteGuard(try_acquire(true)); }

 private:
  struct Core : std::enable_shared_from_this<Core> {
    std::mutex mutex;
    detail::WaitList<Permit> waiters;
    std::uint64_t next_id = 0;
    std::size_t readers = 0;
    bool writer = false;

    bool can_enter(bool as_writer) const {
      if (!waiters.empty() || writer) return false;
      return !as_writer || readers == 0;
    }
    Permit enter(bool as_writer) {
      if (as_writer) {
        writer = true;
      } else {
        ++readers;
      }
      return Permit(shared_from_this(), as_writer);
    }
    // Admits waiters from the front while the lock allows them in.
    void admit(detail::Completions<Permit>& done) {
      while (!waiters.empty() && !writer) {
        const bool as_writer = waiters.front().tag() != 0;
        if (as_writer && readers != 0) break;
        auto w = waiters.pop_front();
        done.add(std::move(w), enter(as_writer));
        if (as_writer) break;
      }
    }
    void release(bool as_writer) {
      detail::Completions<Permit> done;
      std::lock_guard lock(mutex);
      if (as_writer) {
        writer = false;
      } else {
        --readers;
      }
      admit(done);
    }
    void cancel_waiter(std::uint64_t id) {
      detail::Completions<Permit> done;
      std::lock_guard lock(mutex);
      if (auto w = waiters.remove(id)) {
        done.add_failure(std::move(w), detail::aborted());
        // A cancelled writer at the front may have been holding readers back.
        admit(done);
      }
    }
  };

  template <bool Writer, class Token>
  auto acquire(Token&& token) {
    return detail::async_wait<Permit, Guard<Writer>>(
        core_, std::forward<Token>(token),
        [](Core& c) -> std::optional<detail::Ready<Permit>> {
          if (!c.can_enter(Writer)) return std::nullopt;
          return detail::Ready<Permit>::of(c.enter(Writer));
        },
        Writer ? 1 : 0);
  }

  Permit try_acquire(bool as_writer) {
    std::lock_guard lock(core_->mutex);
    if (!core_->can_enter(as_writer)) return Permit();
    return core_->enter(as_writer);
  }

  std::shared_ptr<Core> core_;
};

}  // namespace tarvelin::async
