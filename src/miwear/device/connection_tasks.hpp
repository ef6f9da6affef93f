#pragma once
// The tasks a connection starts on the shared runtime (pool worker, disconnect watcher, one receive
// task per chunk, ...), counted so that a test can see every one of them end after a disconnect.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>

namespace tarvelin::miwear {

// Starts `task` on the shared runtime and counts it until it ends (also when it throws).
void spawn_connection_task(asio::awaitable<void> task);
// The same on the given executor (a connection's strand).
void spawn_connection_task(const asio::any_io_executor& executor, asio::awaitable<void> task);

// How many counted tasks are running now.
std::size_t live_connection_tasks() noexcept;

}  // namespace tarvelin::miwear
