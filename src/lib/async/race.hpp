#pragma once
// first_of: waits for whichever of two operations completes first and cancels the other.
//
// Asio's `a || b` emits the loser's cancellation from the thread on which the winner completed. On a
// pool of threads that can overlap the loser's own completion (a timer firing at that moment), which
// Asio's operations do not allow. first_of runs both on one strand, so a cancellation never overlaps a
// completion. Use it instead of `||` in code that may run on the shared runtime.
//
// A cancellation of first_of itself (a first_of inside another one losing its race) is relayed through
// the same strand: Asio's co_spawn would emit it straight into the race on the canceller's thread.

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <variant>

namespace tarvelin::async {

namespace detail {

template <class A, class B>
asio::awaitable<std::variant<A, B>> race(asio::awaitable<A> a, asio::awaitable<B> b) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (std::move(a) || std::move(b));
}

}  // namespace detail

// The result of the operation that completed first (index 0 for `a`, 1 for `b`); the other one is
// cancelled and its result dropped. Both result types must be default-constructible.
template <class A, class B>
asio::awaitable<std::variant<A, B>> first_of(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Shared with the relay, which may still be queued on the strand after this coroutine has gone on.
  auto relay = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.slot().is_connected()) {
    state.slot().assign([relay, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [relay, type] { relay->emit(type); });
    });
  }
  auto token = asio::bind_cancellation_slot(relay->slot(), asio::use_awaitable);
  co_return co_await asio::co_spawn(strand, detail::race(std::move(a), std::move(b)), token);
}

}  // namespace tarvelin::async
