#pragma once
// The two line forms of the log (file and console) and the time texts they and the file name use.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logger/log.hpp"

namespace tarvelin::log {

struct LogRecord {
  Level level = Level::Info;
  std::optional<std::string_view> target;  // module path
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
  std::string_view message;
};

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// Local time of `t` by a strftime pattern that may also hold "%.3f" (a full stop and the milliseconds).
std::string format_local_time(std::chrono::system_clock::time_point t, std::string_view pattern);

// Local now as "%Y-%m-%d_%H-%M-%S".
std::string log_file_stamp();

// The start time of this run as log_file_stamp() gave it at the first call; never changes afterwards.
struct LogFileStamp {
  const std::string& get() const;
};
extern const LogFileStamp LOG_FILE_STAMP;

// "<time> <LEVEL> [<file>:<line>] <target> - <message>", level padded to 5, missing parts "unknown" / 0.
// Control characters in the file, target and message are written as \n, \r, \t or \xHH, so a line is
// always one line.
std::string format_file_line(const LogRecord& record, std::chrono::system_clock::time_point now);
std::string format_file_line(const LogRecord& record);

// As the file line, with the level in its ANSI colour and " – " (en dash) before the message.
std::string format_console_line(const LogRecord& record, std::chrono::system_clock::time_point now);
std::string format_console_line(const LogRecord& record);

}  // namespace tarvelin::log
