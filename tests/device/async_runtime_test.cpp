// The shared runtime: block_on, spawn, spawn_blocking and its creation once per process.

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> answer() { co_return 42; }
asio::awaitable<int> failing() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(AsyncRuntime, BlockOnGivesTheResultOrRethrows) {
  EXPECT_EQ(block_on(answer()), 42);
  EXPECT_THROW(block_on(failing()), std::runtime_error);
  EXPECT_GE(async_runtime().worker_count(), 1u);
  // The runtime exists now; its sizes can no longer change.
  EXPECT_FALSE(configure_async_runtime({.workers = 1}));
}

asio::awaitable<std::thread::id> blocking_thread_id() {
  co_return co_await spawn_blocking([] { return std::this_thread::get_id(); });
}

asio::awaitable<std::string> blocking_failure() {
  try {
    co_await spawn_blocking([] { throw std::runtime_error("disk"); });
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(AsyncRuntime, BlockingWorkRunsOffTheCallersThreadAndResumesIt) {
  EXPECT_NE(block_on(blocking_thread_id()), std::this_thread::get_id());
  EXPECT_EQ(block_on(blocking_failure()), "disk");
}

asio::awaitable<void> send_after_throw(OneshotSender<int> tx) {
  tx.send(1);
  throw std::runtime_error("task failed");
  co_return;
}

asio::awaitable<int> receive(OneshotReceiver<int> rx) {
  co_return (co_await rx.receive_for(2s)).value.value_or(-1);
}

TEST(AsyncRuntime, AnExceptionEndsOnlyItsOwnTask) {
  auto [tx, rx] = make_oneshot<int>();
  spawn(send_after_throw(std::move(tx)));
  EXPECT_EQ(block_on(receive(std::move(rx))), 1);
  EXPECT_EQ(block_on(answer()), 42);
}

// Handlers posted to a task strand run one at a time and in the order they were posted, over the
// shared pool (several workers) and over an executor of another kind alike.
TEST(AsyncRuntime, ATaskStrandRunsItsHandlersOneAtATimeInPostOrder) {
  for (const bool shared_pool : {true, false}) {
    const asio::any_io_executor base =
        shared_pool ? async_runtime().executor() : async_runtime().blocking_executor();
    const asio::any_io_executor strand = make_task_strand(base);
    constexpr int kHandlers = 400;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> finished{0};
    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < kHandlers; ++i) {
      asio::post(strand, [&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();  // room for an overlap
        order.push_back(i);
        running.fetch_sub(1);
        // Counted rather than taken from the last index, so nothing still runs once the wait ends.
        if (finished.fetch_add(1) == kHandlers - 1) done.set_value();
      });
    }
    done.get_future().wait();
    EXPECT_FALSE(overlapped) << (shared_pool ? "shared pool" : "blocking pool");
    std::vector<int> expected(kHandlers);
    for (int i = 0; i < kHandlers; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected) << (shared_pool ? "shared pool" : "blocking pool");
  }
}

}  // namespace
}  // namespace tarvelin::async
