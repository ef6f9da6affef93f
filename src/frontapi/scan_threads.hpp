#pragma once
// Starting and stopping the scans of miwear_scan / miwear_stop_scan by connect type.

#include <asio/awaitable.hpp>
#include <chrono>

#include "config/app_config.hpp"
#include "frontapi/channel.hpp"
#include "lib/error.hpp"

namespace tarvelin::frontapi {

// Starts one scan thread that sends to `cb` for `duration`. Fails, starting nothing, when the
// transport's plug-in is absent.
Result<void> start_scan_thread(ConnectType type, Channel cb, std::chrono::milliseconds duration);
asio::awaitable<Result<void>> stop_scan(ConnectType type);

}  // namespace tarvelin::frontapi
