/*
 * Compares formatted log lines and local times with exact strings, using one fixed instant and
 * hand-built records. The fixture switches the process to UTC for each test and puts the previous
 * zone back afterwards, since the formatter works in local time. The file and console forms are
 * checked side by side, as they differ in colour codes and in the dash before the message. The log
 * file stamp is tested separately in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "core/startup_child.hpp"
#include "logger/log_format.hpp"

namespace tarvelin::log {
namespace {

// Line times are local; the table is written for UTC.
class LogFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value has to be copied before setenv, which may invalidate the pointer from getenv.
    // An unset variable leaves the optional empty, so TearDown can tell it from one set to an
    // empty string.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so changing TZ back needs another tzset to take
    // effect for later tests.
    tzset();
  }

  // 2025-03-01 14:05:09.042 UTC
  static std::chrono::system_clock::time_point when() {
    return std::chrono::system_clock::from_time_t(1740837909) + std::chrono::milliseconds(42);
  }

 private:
  std::optional<std::string> saved_tz_;
};

// The padding space of a four-letter level lies inside the colour codes, so the reset comes after
// it and the columns line up in both forms. The file line uses a plain hyphen before the message,
// the console line an en dash.
TEST_F(LogFormatTest, LevelsPadToFiveAndTakeTheirColours) {
  struct Case {
    Level level;
    const char* file_level;
    const char* console_level;
  } cases[] = {
      {Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m"}, {Level::Warn, "WARN ", "\x1b[33mWARN \x1b[0m"},
      {Level::Info, "INFO ", "\x1b[32mINFO \x1b[0m"},  {Level::Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {Level::Trace, "TRACE", "\x1b[35mTRACE\x1b[0m"},
  };
  for (const auto& c : cases) {
    LogRecord r{c.level, "app_lib::config", "src/config/config.cpp", 42, "saved"};
    EXPECT_EQ(format_file_line(r, when()), std::string("2025-03-01 14:05:09.042 ") + c.file_level +
                                               " [src/config/config.cpp:42] app_lib::config - saved");
    EXPECT_EQ(format_console_line(r, when()), std::string("2025-03-01 14:05:09.042 ") + c.console_level +
                                                  " [src/config/config.cpp:42] app_lib::config \u2013 saved");
  }
}

// Each absent part is replaced on its own: a missing target or file reads unknown and a missing
// line number reads 0. An empty message is not missing, so its line simply ends after the
// separator and a space.
TEST_F(LogFormatTest, MissingPartsShowUnknownAndZero) {
  struct Case {
    LogRecord record;
    const char* file_line;
  } cases[] = {
      {{Level::Info, std::nullopt, std::nullopt, std::nullopt, "m"},
       "2025-03-01 14:05:09.042 INFO  [unknown:0] unknown - m"},
      {{Level::Info, "t", std::nullopt, 7, "m"}, "2025-03-01 14:05:09.042 INFO  [unknown:7] t - m"},
      {{Level::Info, "t", "f.cpp", std::nullopt, "m"}, "2025-03-01 14:05:09.042 INFO  [f.cpp:0] t - m"},
      {{Level::Warn, std::nullopt, "f.cpp", 3, ""}, "2025-03-01 14:05:09.042 WARN  [f.cpp:3] unknown - "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_file_line(c.record, when()), c.file_line);
  EXPECT_EQ(format_console_line(cases[0].record, when()),
            "2025-03-01 14:05:09.042 \x1b[32mINFO \x1b[0m [unknown:0] unknown \u2013 m");
}

// Newline, return and tab become two-character escapes, other control characters \x and two hex
// digits. Text beyond ASCII passes unchanged, and so does a backslash already in the message, so
// escaped text cannot be turned back without ambiguity. The formatter's own colour codes stay raw
// on the console.
TEST_F(LogFormatTest, ControlCharactersAreEscapedInEveryPartFromOutside) {
  struct Case {
    LogRecord record;
    const char* file_line;
  } cases[] = {
      {{Level::Info, "t", "f.cpp", 1, "a\nb"}, "2025-03-01 14:05:09.042 INFO  [f.cpp:1] t - a\\nb"},
      {{Level::Info, "t", "f.cpp", 1, "\r\t\x1b[31m\x7f\x01"},
       "2025-03-01 14:05:09.042 INFO  [f.cpp:1] t - \\r\\t\\x1b[31m\\x7f\\x01"},
      {{Level::Info, "t\nx", "f\n.cpp", 1, "m"}, "2025-03-01 14:05:09.042 INFO  [f\\n.cpp:1] t\\nx - m"},
      {{Level::Info, "t", "f.cpp", 1, "\u00e4 \u8868 \\n"},
       "2025-03-01 14:05:09.042 INFO  [f.cpp:1] t - \u00e4 \u8868 \\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_file_line(c.record, when()), c.file_line);
  EXPECT_EQ(format_console_line(cases[0].record, when()),
            "2025-03-01 14:05:09.042 \x1b[32mINFO \x1b[0m [f.cpp:1] t \u2013 a\\nb");
}

TEST_F(LogFormatTest, ExampleLineOfTheLoggerStart) {
  LogRecord r{Level::Info, "app_lib::logger", "src/logger", 104, "Logger initialization completed."};
  EXPECT_EQ(
      format_file_line(r, when()),
      "2025-03-01 14:05:09.042 INFO  [src/logger:104] app_lib::logger - Logger initialization completed.");
}

// Milliseconds are zero-padded to three digits and include the dot. Adding 957 ms to the 42 ms of
// the fixed instant gives 999, the last value before the second would change.
TEST_F(LogFormatTest, LocalTimePatterns) {
  struct Case {
    std::chrono::system_clock::time_point t;
    const char* pattern;
    const char* out;
  } cases[] = {
      {when(), "%Y-%m-%d_%H-%M-%S", "2025-03-01_14-05-09"},
      {when(), "%Y-%m-%d %H:%M:%S%.3f", "2025-03-01 14:05:09.042"},
      {std::chrono::system_clock::from_time_t(0), "%H:%M:%S%.3f", "00:00:00.000"},
      {when() + std::chrono::milliseconds(957), "%S%.3f", "09.999"},
      {when(), "100%% %Y", "100% 2025"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_local_time(c.t, c.pattern), c.out) << c.pattern;
}

// In a child: the stamp is process-wide, and children forked later must compute their own.
TEST(LogFileStamp, KeepsItsFirstValue) {
  auto r = testing::run_in_child([](std::string& report) {
    const std::string first = LOG_FILE_STAMP.get();
    // Into the next second, so a recomputed stamp would differ.
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                  std::chrono::milliseconds(10));
    // Three stamps travel back in one string: the kept one, the kept one read again after the
    // wait, and a newly computed one.
    report = first + "|" + LOG_FILE_STAMP.get() + "|" + log_file_stamp();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // No zone is set for this test, so only the shape of the stamp can be checked, not its value.
  // That shape is 19 characters long, which is what the groups of the next pattern count on.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.report, m, std::regex(R"((.{19})\|(.{19})\|(.{19}))"))) << r.report;
  EXPECT_TRUE(std::regex_match(m[1].str(), stamp)) << m[1];
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NE(m[1], m[3]) << "a fresh stamp a second later differs";
}

}  // namespace
}  // namespace tarvelin::log
