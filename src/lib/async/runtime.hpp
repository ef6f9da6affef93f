#pragma once
// The process-wide async runtime: one io_context run by a pool of worker threads for coroutines and I/O,
// plus a separate pool for blocking work. Created on first use and kept until the process ends.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvelin::async {

struct RuntimeOptions {
  std::size_t workers = 0;           // threads running coroutines and I/O; 0: one per core, 2 to 8
  std::size_t blocking_threads = 0;  // threads for blocking work; 0: 4
};

class AsyncRuntime {
 public:
  virtual ~AsyncRuntime() = default;
  // Executor of the shared io_context (the pool that runs every task of the program).
  virtual asio::any_io_executor executor() = 0;
  // Executor of the blocking pool: work that may block a thread for long goes here, never on executor().
  virtual asio::any_io_executor blocking_executor() = 0;
  virtual std::size_t worker_count() const = 0;
};

// A new strand over `executor`. Over the io_context's own executor type where `executor` wraps one: that
// strand is small enough for any_io_executor to hold in place, so the handlers of the tasks on it copy
// and re-target their executor without a heap allocation each time (a strand over any_io_executor is
// not, and costs several allocations per wake-up).
asio::any_io_executor make_task_strand(const asio::any_io_executor& executor);

// Sets the pool sizes for the runtime's creation. Returns false (and changes nothing) once it exists.
bool configure_async_runtime(RuntimeOptions options);

// The runtime, created with the configured (or default) sizes on the first call.
AsyncRuntime& async_runtime();

// Starts a task on the shared pool and does not wait for it. An exception escaping the task is logged
// and ends only that task.
void spawn(asio::awaitable<void> task);
// The same on the given executor (a strand of the shared pool, say).
void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Runs `task` on the shared pool and blocks the calling thread until it ends; gives its result or
// rethrows its exception. For set-up steps and tests: never call it from a worker of the pool.
template <class T>
T block_on(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      async_runtime().executor(),
      [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            p.set_value();
          } else {
            p.set_value(co_await std::move(t));
          }
        } catch (...) {
          p.set_exception(std::current_exception());
        }
      }(std::move(task), promise),
      asio::detached);
  return future.get();
}

// Runs `fn` on the blocking pool; the calling coroutine resumes on its own executor with fn's result
// (or its exception).
//
// Name `fn` before the await: `auto work = [...] {...}; co_await spawn_blocking(std::move(work));`. GCC 12
// destroys a lambda with captures that is written inside a co_await expression twice (a double free of
// whatever it captured), and mishandles a ?: there the same way; plain temporaries are fine. The same goes
// for every co_await in the program, and tools/check_co_await.py fails the tests on such a site.
template <class F>
auto spawn_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto initiate = [&fn](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(async_runtime().blocking_executor(),
               [f = std::move(fn), h = std::move(handler), work = std::move(work)]() mutable {
                 std::exception_ptr error;
                 Slot out{};
                 try {
                   if constexpr (std::is_void_v<R>) {
                     f();
                     out = true;
                   } else {
                     out.emplace(f());
                   }
                 } catch (...) {
                   error = std::current_exception();
                 }
                 auto ex = work.get_executor();
                 // Everything moves over, so no copy of the exception is left to release here.
                 asio::post(ex, [h = std::move(h), error = std::move(error), out = std::move(out)]() mutable {
                   std::move(h)(error, std::move(out));
                 });
               });
  };
  auto slot = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Slot)>(
      std::move(initiate), asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    (void)slot;
    co_return;
  } else {
    co_return std::move(*slot);
  }
}

}  // namespace tarvelin::async
