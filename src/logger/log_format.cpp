/*
 * Turns a record into one line of text for a file or a console. Both forms go through
 * `format_line`, which escapes file, target and message but inserts level and separator as given,
 * so the console can colour its level. Times are local, with the milliseconds worked out here
 * because strftime has none.
 */
#include "logger/log_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tarvelin::log {
namespace {

constexpr std::string_view kLineTime = "%Y-%m-%d %H:%M:%S%.3f";

std::string_view colour_code(Level level) {
  switch (level) {
    case Level::Error:
      return "31";
    case Level::Warn:
      return "33";
    case Level::Info:
      return "32";
    case Level::Debug:
      return "34";
    case Level::Trace:
      return "35";
  }
  return "0";
}

// Control characters as visible escapes, so no text logged can end a line or drive a terminal.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; as a signed char they
    // would fail this test.
    if (c >= 0x20 && c != 0x7f) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

std::string padded_level(Level level) { return fmt::format("{:<5}", level_name(level)); }

// "] <target>" and the rest share one layout; only the level field and the separator differ.
std::string format_line(const LogRecord& r, std::chrono::system_clock::time_point now, std::string_view level,
                        std::string_view separator) {
  return fmt::format("{} {} [{}:{}] {}{}{}", format_local_time(now, kLineTime), level,
                     escaped(r.file.value_or("unknown")), r.line.value_or(0),
                     escaped(r.target.value_or("unknown")), separator, escaped(r.message));
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_local_time(std::chrono::system_clock::time_point t, std::string_view pattern) {
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  // Before the epoch the cast rounds toward zero and leaves a negative rest: 250 ms before it
  // gives -250, then 750, and the subtraction below lands on second -1.
  if (millis < 0) millis += 1000;
  const std::time_t tt = std::chrono::system_clock::to_time_t(t - std::chrono::milliseconds(millis));
  std::tm tm{};
  localtime_r(&tt, &tm);

  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A % at the very end has no directive and is copied as it is.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
    } else if (pattern.substr(i, 4) == "%.3f") {
      out += fmt::format(".{:03}", millis);
      // Together with the loop's own step this passes all four characters of %.3f.
      i += 3;
    } else {
      // Takes one-letter directives only; a result too long for buf gives n = 0 and adds nothing.
      const char directive[3] = {'%', pattern[i + 1], '\0'};
      char buf[64];
      const std::size_t n = std::strftime(buf, sizeof buf, directive, &tm);
      out.append(buf, n);
      ++i;
    }
  }
  return out;
}

std::string log_file_stamp() {
  // Has no colons or spaces, so the stamp fits in a file name.
  return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
}

const std::string& LogFileStamp::get() const {
  // Fixed by the first call, so later callers get the same stamp however much time has passed; the
  // initialisation is thread-safe.
  static const std::string stamp = log_file_stamp();
  return stamp;
}

const LogFileStamp LOG_FILE_STAMP{};

std::string format_file_line(const LogRecord& record, std::chrono::system_clock::time_point now) {
  return format_line(record, now, padded_level(record.level), " - ");
}

std::string format_file_line(const LogRecord& record) {
  return format_file_line(record, std::chrono::system_clock::now());
}

std::string format_console_line(const LogRecord& record, std::chrono::system_clock::time_point now) {
  // The padding goes inside the colour codes, whose bytes would otherwise count towards the width:
  // Warn gives ESC[33m, "WARN ", ESC[0m.
  const std::string level =
      fmt::format("\x1b[{}m{}\x1b[0m", colour_code(record.level), padded_level(record.level));
  return format_line(record, now, level, " \u2013 ");
}

std::string format_console_line(const LogRecord& record) {
  return format_console_line(record, std::chrono::system_clock::now());
}

}  // namespace tarvelin::log
