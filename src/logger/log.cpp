#include "logger/log.hpp"

#include <spdlog/details/log_msg.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "lib/set_once.hpp"
#include "logger/sinks.hpp"

namespace tarvelin::log {
namespace {

SetOnce<std::vector<spdlog::sink_ptr>> g_sinks("LOGGER");

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

}  // namespace

Result<void> install_sinks(std::vector<spdlog::sink_ptr> sinks) {
  if (!g_sinks.set(std::move(sinks))) return CoreError::message("logger already set");
  detail::max_level.store(static_cast<int>(Level::Info), std::memory_order_relaxed);
  return {};
}

void write(Level level, std::string_view target, const char* file, std::uint32_t line,
           std::string_view message) {
  if (!enabled(level)) return;
  const auto* sinks = g_sinks.get();
  if (!sinks) return;
  const spdlog::details::log_msg msg(spdlog::source_loc{file, static_cast<int>(line), nullptr},
                                     spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                     spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : *sinks) {
    try {
      sink->log(msg);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "log sink failed: %s\n", e.what());
    }
  }
}

void flush() {
  const auto* sinks = g_sinks.get();
  if (!sinks) return;
  for (const auto& sink : *sinks) {
    try {
      sink->flush();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "log sink failed: %s\n", e.what());
    }
  }
}

}  // namespace tarvelin::log
