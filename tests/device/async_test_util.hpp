#pragma once
// Running coroutines in tests: on a local io_context (single thread, deterministic order) or on the
// shared runtime, always with a bound on the time they may take.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvelin::test_util {

using namespace std::chrono_literals;

template <class T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <>
struct TaskOutcome<void> {
  std::exception_ptr error;
  bool done = false;
};

template <class T>
asio::awaitable<void> capture_into(asio::awaitable<T> task, TaskOutcome<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Runs the io_context until `task` ends (or `limit` passes, which fails the test) and gives its result.
template <class T>
T run_until_done(asio::io_context& io, asio::awaitable<T> task, std::chrono::milliseconds limit = 5000ms) {
  TaskOutcome<T> out;
  asio::co_spawn(io, capture_into(std::move(task), &out), asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!out.done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  if (!out.done) {
    ADD_FAILURE() << "task did not finish in time";
    throw std::runtime_error("task did not finish in time");
  }
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

// Runs whatever is ready on the io_context without waiting for timers.
inline void run_ready(asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace tarvelin::test_util
