#pragma once
// The logging facade. Every record has a level, a target (a module path such as "app_lib::config"),
// the C++ source file (relative to the repository root) and line, and a message:
//   TLOG_INFO("app_lib::miwear::device", "connected to {}", name);
// Records below the installed level, and every record before a logger is installed, are dropped
// without formatting their message (unless a test's tap, logger/log_tap.hpp, takes them).

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvelin::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace detail {

// The most verbose level written; 0 (nothing) until a logger is installed.
inline std::atomic<int> max_level{0};

// Length of the repository root prefix of __FILE__, taken from this header's own path.
consteval std::size_t root_length() {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "src/logger/log.hpp";
  if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail) {
    return self.size() - tail.size();
  }
  return 0;
}

// The path of a source file relative to the repository root, or the path unchanged when it lies elsewhere.
consteval const char* relative_file(const char* file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::size_t n = root_length();
  for (std::size_t i = 0; i < n; ++i) {
    if (file[i] == '\0' || file[i] != self[i]) return file;
  }
  return file + n;
}

}  // namespace detail

// Whether a record of this level would be written.
inline bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Hands one record to the installed sinks. Dropped when no logger is installed or the level is filtered.
// `file` may be null (shown as "unknown"); an empty target is shown as "unknown". A sink that fails to
// write reports on standard error; the caller never sees the failure.
void write(Level level, std::string_view target, const char* file, std::uint32_t line,
           std::string_view message);

// Pushes every line written so far out to its sink. Does nothing without a logger.
void flush();

}  // namespace tarvelin::log

// A record whose source file is given as text instead of this file's own path, for lines whose file
// readers of the log rely on.
#define TLOG_AT_FILE(level, target, file, ...)                                           \
  do {                                                                                   \
    if (::tarvelin::log::enabled(level)) {                                               \
      ::tarvelin::log::write(level, target, file, __LINE__, ::fmt::format(__VA_ARGS__)); \
    }                                                                                    \
  } while (0)

#define TLOG_AT(level, target, ...) \
  TLOG_AT_FILE(level, target, ::tarvelin::log::detail::relative_file(__FILE__), __VA_ARGS__)

#define TLOG_ERROR(target, ...) TLOG_AT(::tarvelin::log::Level::Error, target, __VA_ARGS__)
#define TLOG_WARN(target, ...) TLOG_AT(::tarvelin::log::Level::Warn, target, __VA_ARGS__)
#define TLOG_INFO(target, ...) TLOG_AT(::tarvelin::log::Level::Info, target, __VA_ARGS__)
#define TLOG_DEBUG(target, ...) TLOG_AT(::tarvelin::log::Level::Debug, target, __VA_ARGS__)
#define TLOG_TRACE(target, ...) TLOG_AT(::tarvelin::log::Level::Trace, target, __VA_ARGS__)
