#pragma once
// Timed waits on top of Asio's per-operation cancellation.

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <variant>

#include "lib/async/errors.hpp"
#include "lib/async/race.hpp"

namespace tarvelin::async {

// Completion token: await an operation and get its (error_code, values...) as a tuple, without throwing.
inline constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// Completes once `d` has passed (or when cancelled); a deadline to race against with first_of.
inline asio::awaitable<Unit> deadline(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(as_tuple_awaitable);
  co_return Unit{};
}

// Runs `op` for at most `timeout`. When time runs out first, `op` is cancelled (its primitive drops the
// wait) and the result is deadline_elapsed; otherwise it is op's own result. Safe on any executor.
template <class T>
asio::awaitable<Received<T>> with_timeout(asio::awaitable<Received<T>> op,
                                          std::chrono::steady_clock::duration timeout) {
  auto first = co_await first_of(std::move(op), deadline(timeout));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return Received<T>::failed(make_error_code(AsyncErrc::deadline_elapsed));
}

// Sleeps on the calling coroutine's executor.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(as_tuple_awaitable);
}

}  // namespace tarvelin::async
