/*
 * Pushes a command into a CommandPool and turns the worker's reply into a short text that tests
 * can compare. The one-step path pushes, waits and describes; a test that must act between push
 * and reply takes the receiver from the push step instead.
 */
#pragma once
// Pushing commands into a CommandPool from tests and reading the worker's answer as one value.

#include <chrono>
#include <optional>
#include <string>

#include "miwear/command_pool/command_pool.hpp"

namespace tarvelin::test_util {

// "Done", "AckReceiver" (with the receiver), "Failed: <text>", "closed", or the receive error's text.
struct PoolAnswer {
  std::string kind;
  std::optional<async::OneshotReceiver<async::Unit>> ack;
};

inline PoolAnswer describe(async::Received<miwear::PoolReply> r) {
  if (!r.ok()) return {r.is(async::AsyncErrc::channel_closed) ? "closed" : r.error.message(), {}};
  if (std::holds_alternative<miwear::PoolDone>(*r.value)) return {"Done", {}};
  // The receiver is moved out of the reply into the answer, so the caller can still wait for the
  // Ack after the reply is gone.
  if (auto* ack = std::get_if<miwear::PoolAckReceiver>(&*r.value))
    return {"AckReceiver", std::move(ack->ack)};
  return {"Failed: " + std::get<miwear::PoolFailed>(*r.value).error.plain_text(), {}};
}

inline asio::awaitable<async::OneshotReceiver<miwear::PoolReply>> pool_push(
    miwear::CommandPool& pool, miwear::Bytes data, miwear::DataChannel channel,
    miwear::PooledCommandStage stage, miwear::DataEncryption encryption = miwear::DataEncryption::Plain,
    std::optional<std::chrono::nanoseconds> timeout = {}) {
  auto [cmd, rx] = miwear::make_pooled_command(std::move(data), channel, encryption, stage, timeout);
  co_await pool.push(std::move(cmd));
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  co_return std::move(rx);
}

inline asio::awaitable<PoolAnswer> pool_send(
    miwear::CommandPool& pool, miwear::Bytes data, miwear::DataChannel channel,
    miwear::PooledCommandStage stage, miwear::DataEncryption encryption = miwear::DataEncryption::Plain,
    std::optional<std::chrono::nanoseconds> timeout = {}) {
  auto rx = co_await pool_push(pool, std::move(data), channel, stage, encryption, timeout);
  // The five seconds start after the push has completed; a worker that does not answer yields the
  // receive error's text instead of a hung test.
  co_return describe(co_await rx.receive_for(std::chrono::seconds(5)));
}

}  // namespace tarvelin::test_util
