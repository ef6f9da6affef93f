/*
 * Runs coroutines and I/O on worker threads sharing one io_context, and keeps blocking work on a
 * separate pool. The sizes stored by configure_async_runtime are read when async_runtime builds
 * the pools, so configuration must come before the first spawn. Exceptions from spawned tasks end
 * in spawn_on's completion handler; those from other handlers surface in the worker loop.
 */
#include "lib/async/runtime.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "logger/log.hpp"

namespace tarvelin::async {

namespace {

std::size_t default_workers() {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 2, and 16
  // cores become 8.
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 2, 8);
}

class PoolRuntime final : public AsyncRuntime {
 public:
  explicit PoolRuntime(RuntimeOptions options)
      : blocking_(options.blocking_threads == 0 ? 4 : options.blocking_threads), guard_(io_.get_executor()) {
    const std::size_t n = options.workers == 0 ? default_workers() : options.workers;
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { run_worker(); });
  }

  asio::any_io_executor executor() override { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() override { return blocking_.get_executor(); }
  std::size_t worker_count() const override { return workers_.size(); }

 private:
  void run_worker() {
    for (;;) {
      try {
        // guard_ keeps run() from returning when the queue is empty. An exception leaves run()
        // without stopping the io_context, so the loop can simply enter it again and keep the
        // thread.
        io_.run();
        return;
      } catch (const std::exception& e) {
        TLOG_ERROR("app_lib::async", "async runtime: a handler failed: {}", e.what());
      } catch (...) {
        TLOG_ERROR("app_lib::async", "async runtime: a handler failed");
      }
    }
  }

  // Must precede guard_ and workers_, as members initialise in declaration order: the guard takes
  // its executor, and the threads started in the constructor run it at once.
  asio::io_context io_;
  asio::thread_pool blocking_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

std::mutex config_mutex;
RuntimeOptions configured;
bool created = false;

}  // namespace

bool configure_async_runtime(RuntimeOptions options) {
  std::lock_guard lock(config_mutex);
  if (created) return false;
  configured = options;
  return true;
}

AsyncRuntime& async_runtime() {
  // Never destroyed: tasks may still run while the process ends, and the end of the process does not
  // run static destructors anyway.
  static AsyncRuntime* runtime = [] {
    // Setting the flag and reading the sizes under one lock means a concurrent configure call
    // either takes effect or returns false.
    std::lock_guard lock(config_mutex);
    created = true;
    return new PoolRuntime(configured);
  }();
  return *runtime;
}

asio::any_io_executor make_task_strand(const asio::any_io_executor& executor) {
  // Asio's target<T>() does not check the type it casts to: the type is compared first.
  if (executor.target_type() == typeid(asio::io_context::executor_type)) {
    return asio::make_strand(*executor.target<asio::io_context::executor_type>());
  }
  return asio::make_strand(executor);
}

void spawn(asio::awaitable<void> task) { spawn_on(async_runtime().executor(), std::move(task)); }

void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      TLOG_ERROR("app_lib::async", "async task ended with an exception: {}", ex.what());
    } catch (...) {
      TLOG_ERROR("app_lib::async", "async task ended with an exception");
    }
  });
}

}  // namespace tarvelin::async
