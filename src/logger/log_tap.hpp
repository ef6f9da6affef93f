#pragma once
// A tap on the log for tests: it sees every record of every level, whether or not a logger is installed,
// and the installed sinks go on as before.

#include <functional>
#include <memory>

#include "logger/log_format.hpp"

namespace tarvelin::log {

using LogTap = std::shared_ptr<const std::function<void(const LogRecord&)>>;

// Puts `tap` in place (null removes it) and returns the one it replaces, so that taps can nest. The tap is
// called on the logging thread; a record it is given stays valid only during the call.
LogTap exchange_log_tap(LogTap tap);

}  // namespace tarvelin::log
