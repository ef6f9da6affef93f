// first_of when it is itself cancelled: the cancellation reaches its operations on its own strand, never
// on the canceller's thread, where it could overlap one of their completions.

#include <gtest/gtest.h>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <optional>
#include <system_error>

#include "async_test_util.hpp"
#include "lib/async/notify.hpp"
#include "lib/async/race.hpp"

namespace tarvelin::async {
namespace {

using test_util::run_until_done;

// Nests one first_of inside another: the probe's start signal wins the outer race, which cancels
// the inner one while it waits. With a connected cancellation slot, the probe's wait completes
// only by being cancelled, and its handler records whether it was called on the coroutine's
// strand. started must be notified after that handler is installed, or the cancellation could come
// before anything is there to receive it. cancelled_on_strand stays empty if no cancellation
// arrives.
struct Probe {
  Notify started;
  std::optional<bool> cancelled_on_strand;
};

// Waits until cancelled and records whether the cancellation came in on the strand it runs on.
asio::awaitable<Unit> wait_for_cancel(std::shared_ptr<Probe> probe) {
  auto ex = co_await asio::this_coro::executor;
  // target() gives null when the executor is not this strand type. The coroutine then ends at
  // once, the inner race wins with index 0 and the test fails rather than hangs.
  auto* strand = ex.target<asio::strand<asio::any_io_executor>>();
  if (!strand) co_return Unit{};
  auto initiate = [ex, strand = *strand, probe](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // Without a connected slot no cancellation could arrive, so the wait completes at once without
    // an error.
    if (!slot.is_connected()) {
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(std::error_code{}); });
      return;
    }
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    slot.assign([ex, strand, probe, held](asio::cancellation_type) {
      probe->cancelled_on_strand = strand.running_in_this_thread();
      // Posted rather than called here, so the coroutine does not resume inside the cancellation
      // handler.
      asio::post(ex, [held] { std::move (*held)(asio::error::operation_aborted); });
    });
    probe->started.notify_one();
  };
  // use_awaitable turns operation_aborted into a thrown system_error. It is the expected end of
  // this wait.
  try {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(std::move(initiate),
                                                                                         asio::use_awaitable);
  } catch (const std::system_error&) {
  }
  co_return Unit{};
}

asio::awaitable<std::size_t> inner_race(std::shared_ptr<Probe> probe, Notify* never) {
  auto r = co_await first_of(wait_for_cancel(probe), never->notified());
  co_return r.index();
}

asio::awaitable<std::size_t> inner_loses(std::shared_ptr<Probe> probe, Notify* never) {
  auto outer = co_await first_of(inner_race(probe, never), probe->started.notified());
  co_return outer.index();
}

TEST(FirstOf, ACancelledFirstOfCancelsItsOperationsOnItsOwnStrand) {
  asio::io_context io;
  auto probe = std::make_shared<Probe>();
  Notify never;
  EXPECT_EQ(run_until_done(io, inner_loses(probe, &never)), 1u)
      << "the outer race is won by the start signal";
  ASSERT_TRUE(probe->cancelled_on_strand.has_value()) << "the inner wait was cancelled";
  EXPECT_TRUE(*probe->cancelled_on_strand);
}

}  // namespace
}  // namespace tarvelin::async
