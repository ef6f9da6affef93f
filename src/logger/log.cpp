/*
 * Passes each enabled record first to an optional tap, then to a set of sinks that is installed
 * once. The sinks take Info and more severe levels, while a tap opens the outer filter,
 * `max_level`, to everything. Installing and tapping recompute that filter under one mutex.
 */
#include "logger/log.hpp"

#include <spdlog/details/log_msg.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lib/set_once.hpp"
#include "logger/log_tap.hpp"
#include "logger/sinks.hpp"

namespace tarvelin::log {
namespace {

SetOnce<std::vector<spdlog::sink_ptr>> g_sinks("LOGGER");
// The most verbose level the sinks take; 0 until they are installed.
std::atomic<int> g_sink_level{0};

std::mutex g_tap_m;
LogTap g_tap;  // guarded by g_tap_m
std::atomic<bool> g_tapped{false};

// A tap takes every level; otherwise only what the sinks take is formatted at all.
void update_max_level() {
  // Callers hold g_tap_m, so two changes cannot interleave and leave a filter computed from old
  // values.
  const int level = g_tapped.load() ? static_cast<int>(Level::Trace) : g_sink_level.load();
  detail::max_level.store(level, std::memory_order_relaxed);
}

void tap_record(Level level, std::string_view target, const char* file, std::uint32_t line,
                std::string_view message) {
  // Copied under the lock but called after it, so a tap that calls back into this code does not
  // deadlock. It is empty if the tap was removed after the caller's check.
  LogTap tap;
  {
    std::lock_guard lock(g_tap_m);
    tap = g_tap;
  }
  if (!tap) return;
  LogRecord r{level, std::nullopt, std::nullopt, std::nullopt, message};
  if (!target.empty()) r.target = target;
  if (file) {
    r.file = file;
    r.line = line;
  }
  (*tap)(r);
}

// spdlog counts up from trace while Level counts up from Error, so a cast would not do.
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
  // Comes before the level is raised, so a record that the level lets through finds its sinks. A
  // second install fails here and changes nothing.
  if (!g_sinks.set(std::move(sinks))) return CoreError::message("logger already set");
  std::lock_guard lock(g_tap_m);
  g_sink_level.store(static_cast<int>(Level::Info));
  update_max_level();
  return {};
}

LogTap exchange_log_tap(LogTap tap) {
  std::lock_guard lock(g_tap_m);
  std::swap(g_tap, tap);
  g_tapped.store(g_tap != nullptr);
  update_max_level();
  return tap;
}

void write(Level level, std::string_view target, const char* file, std::uint32_t line,
           std::string_view message) {
  if (!enabled(level)) return;
  if (g_tapped.load()) tap_record(level, target, file, line, message);
  const auto* sinks = g_sinks.get();
  // Needed although `enabled` passed: with a tap in place Debug (4) gets this far, but lies above
  // the sinks' Info (3).
  if (!sinks || static_cast<int>(level) > g_sink_level.load()) return;
  const spdlog::details::log_msg msg(spdlog::source_loc{file, static_cast<int>(line), nullptr},
                                     spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                     spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : *sinks) {
    try {
      sink->log(msg);
    } catch (const std::exception& e) {
      // Reported on stderr, since logging it would lead back to the failing sink; the remaining
      // sinks still get the record.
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
