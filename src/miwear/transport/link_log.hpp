#pragma once
// Log records of the link code: a level, a target (module path such as "app_lib::miwear::command_pool")
// and the message, written through the program's logger with the calling line's source file and line.

#include <spdlog/common.h>

#include <source_location>
#include <string_view>

#include "logger/log.hpp"

namespace tarvelin::miwear {

namespace detail {

constexpr log::Level link_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return log::Level::Trace;
    case spdlog::level::debug:
      return log::Level::Debug;
    case spdlog::level::info:
      return log::Level::Info;
    case spdlog::level::warn:
      return log::Level::Warn;
    default:
      return log::Level::Error;
  }
}

// The caller's file relative to the repository root, as the logging macros give it.
inline const char* link_file(const char* file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "src/miwear/transport/link_log.hpp";
  constexpr std::size_t root = self.ends_with(tail) ? self.size() - tail.size() : 0;
  return std::string_view(file).starts_with(self.substr(0, root)) ? file + root : file;
}

}  // namespace detail

inline void link_log(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                     std::source_location at = std::source_location::current()) {
  const log::Level l = detail::link_level(level);
  if (!log::enabled(l)) return;
  log::write(l, target, detail::link_file(at.file_name()), at.line(), message);
}

}  // namespace tarvelin::miwear
