#pragma once
// Notify: a wake-up signal for one waiter that keeps one permit when nobody waits.
//
// Contract:
// - notify_one() wakes the longest waiter; with no waiter it stores a single permit (further calls while
//   a permit is stored change nothing), so a wake-up given while the waiter is busy is not lost.
//   notify_one_inline() does the same and may resume the woken waiter before it returns.
// - notified() completes at once when a permit is stored (consuming it), else when notify_one() is called.
// - A cancelled notified() consumes nothing. Any thread, any executor.

#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/async/detail/wait_list.hpp"
#include "lib/async/errors.hpp"

namespace tarvelin::async {

class Notify {
  struct Core {
    std::mutex mutex;
    detail::WaitList<Unit> waiters;
    std::uint64_t next_id = 0;
    bool permit = false;

    void cancel_waiter(std::uint64_t id) {
      detail::Completions<Unit> done;
      std::lock_guard lock(mutex);
      if (auto w = waiters.remove(id)) done.add_failure(std::move(w), detail::aborted());
    }
  };

 public:
  Notify() : core_(std::make_shared<Core>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() { notify(false); }

  // As notify_one(), but the woken waiter may resume inside this call, before it returns (where its
  // executor lets it run here at once, and not inside another such resumption on this thread: see
  // OneshotSender::send_inline). Call it with your state settled and holding no lock the waiter takes.
  void notify_one_inline() { notify(true); }

  // Completion signature: void(std::error_code, Unit).
  template <class Token = asio::use_awaitable_t<>>
  auto notified(Token&& token = {}) {
    return detail::async_wait<Unit>(core_, std::forward<Token>(token),
                                    [](Core& c) -> std::optional<detail::Ready<Unit>> {
                                      if (!c.permit) return std::nullopt;
                                      c.permit = false;
                                      return detail::Ready<Unit>::of(Unit{});
                                    });
  }

 private:
  void notify(bool here) {
    detail::Completions<Unit> done(here);
    std::lock_guard lock(core_->mutex);
    if (core_->waiters.empty()) {
      core_->permit = true;
    } else {
      done.add(core_->waiters.pop_front(), Unit{});
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace tarvelin::async
