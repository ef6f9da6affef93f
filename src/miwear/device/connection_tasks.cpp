/*
 * Wraps each task in a coroutine that owns a counter token, then hands it to the runtime. The
 * count rises in the spawning call itself, before the task first runs, and falls when the token is
 * destroyed.
 */
#include "miwear/device/connection_tasks.hpp"

#include <atomic>
#include <memory>

#include "lib/async/runtime.hpp"

namespace tarvelin::miwear {

namespace {

std::atomic<std::size_t> live_tasks{0};

// Decrements on destruction, so a task that throws or is destroyed unfinished is uncounted too.
struct Counted {
  Counted() { live_tasks.fetch_add(1, std::memory_order_relaxed); }
  // A copy would decrement without having incremented, and the unsigned count could wrap below
  // zero.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { live_tasks.fetch_sub(1, std::memory_order_release); }
};

// The unnamed parameter keeps the token alive as long as the coroutine frame.
asio::awaitable<void> counted(asio::awaitable<void> task, std::shared_ptr<Counted>) {
  co_await std::move(task);
}

}  // namespace

void spawn_connection_task(asio::awaitable<void> task) {
  async::spawn(counted(std::move(task), std::make_shared<Counted>()));
}

void spawn_connection_task(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  async::spawn_on(executor, counted(std::move(task), std::make_shared<Counted>()));
}

// The acquire load pairs with the release decrement, so a caller that reads 0 also sees what the
// finished tasks wrote.
std::size_t live_connection_tasks() noexcept { return live_tasks.load(std::memory_order_acquire); }

}  // namespace tarvelin::miwear
