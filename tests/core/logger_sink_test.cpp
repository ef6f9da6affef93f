/*
 * Exercises the installed logger from start to finish, with each run in a child process because a
 * process accepts only one logger and keeps one log file name. The child points the application
 * handle at a fake shell whose paths lie in a temporary home, initialises the logger and writes
 * records. The parent then reads the file under rslogs and the child's captured output, report and
 * exit code. Changes a child makes to variables never reach the parent, so results travel through
 * those channels.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app/fake_shell.hpp"
#include "app/globals.hpp"
#include "app/setup_app.hpp"
#include "core/startup_child.hpp"
#include "logger/log.hpp"
#include "logger/log_format.hpp"
#include "logger/logger.hpp"

namespace tarvelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::run_in_child;
using testing::split_lines;

class LoggerTest : public ::testing::Test {
 protected:
  AppPaths paths() const { return testing::temp_home_paths(root_.path()); }
  std::filesystem::path rslogs() const { return paths().log_dir / "rslogs"; }

  // A missing folder counts as no files, so a test can ask before anything was logged. Sorting is
  // needed because directory iteration has no defined order.
  std::vector<std::filesystem::path> log_files() const {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(rslogs())) return files;
    for (const auto& e : std::filesystem::directory_iterator(rslogs())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  // A child that installs the logger on a fake shell of the temp home, then runs `body`.
  testing::ChildResult with_logger(std::function<void()> body) {
    return run_in_child([&](std::string& report) {
      // The handle keeps only the address of the shell, so the shell has to stay alive until body
      // has returned.
      FakeShell shell(paths());
      APP_HANDLE.set(&shell);
      auto r = init_app_logger();
      // A failed start ends the child with code 1 and the error text as its report, which is why
      // callers print the report when the exit code is wrong.
      if (!r.ok()) {
        report = r.error().plain_text();
        return 1;
      }
      body();
      return 0;
    });
  }

  testing::TempDir root_;
};

// The text after "] " in a file or console line: the target, separator and message.
std::vector<std::string> tails(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // The first match is the end of the source location, so a message with its own bracket stays
    // whole: "[x:1] forged" inside a message is not cut. A line without the marker is kept entire
    // and shows up in the failed comparison.
    const auto at = l.find("] ");
    out.push_back(at == std::string::npos ? l : l.substr(at + 2));
  }
  return out;
}

TEST_F(LoggerTest, InfoAndAboveReachBothSinksDebugAndTraceNeither) {
  int evaluated = 0;
  int line = 0;
  auto r = with_logger([&] {
    TLOG_DEBUG("app_lib::t", "debug {}", ++evaluated);
    TLOG_TRACE("app_lib::t", "trace {}", ++evaluated);
    // The stored number must be that of the TLOG_INFO call, so that call has to stay on the very
    // next line.
    line = __LINE__ + 1;
    TLOG_INFO("app_lib::t", "info {}", 1);
    TLOG_WARN("app_lib::t", "warn");
    TLOG_ERROR("app_lib::t", "error {} {}", "a", 2);
    // The lambda changes the child's copies of the counters, so they are printed for the parent,
    // as the last line of output, which is taken off before the log lines are compared.
    std::printf("evaluated=%d line=%d\n", evaluated, line);
  });
  ASSERT_EQ(r.exit_code, 0) << r.report << r.err;
  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  const auto file_lines = split_lines(testing::read_text(files[0]));
  EXPECT_THAT(tails(file_lines),
              ElementsAre("app_lib::logger - Logger initialization completed.", "app_lib::t - info 1",
                          "app_lib::t - warn", "app_lib::t - error a 2"));
  auto out = split_lines(r.out);
  const std::string last = out.back();
  out.pop_back();
  EXPECT_THAT(tails(out), ElementsAre("app_lib::logger \u2013 Logger initialization completed.",
                                      "app_lib::t \u2013 info 1", "app_lib::t \u2013 warn",
                                      "app_lib::t \u2013 error a 2"));
  // The child's counters: the debug arguments were never evaluated.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(last, m, std::regex(R"(evaluated=(\d+) line=(\d+))"))) << last;
  EXPECT_EQ(m[1], "0");
  EXPECT_THAT(file_lines[1], HasSubstr(" INFO  [tests/core/logger_sink_test.cpp:" + m[2].str() + "] "));
  EXPECT_THAT(file_lines[2], HasSubstr(" WARN  [tests/core/logger_sink_test.cpp:"));
  EXPECT_THAT(file_lines[3], HasSubstr(" ERROR [tests/core/logger_sink_test.cpp:"));
}

TEST_F(LoggerTest, RecordsBeforeTheLoggerAreDropped) {
  // This cannot go through with_logger, which installs the logger before running any body.
  auto r = run_in_child([&](std::string& report) {
    TLOG_ERROR("app_lib::t", "too early");
    FakeShell shell(paths());
    APP_HANDLE.set(&shell);
    report = init_app_logger().ok() ? "ok" : "failed";
    TLOG_INFO("app_lib::t", "in time");
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.report, "ok");
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("too early")));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("too early")));
  EXPECT_THAT(tails(split_lines(testing::read_text(log_files().at(0)))),
              ElementsAre("app_lib::logger - Logger initialization completed.", "app_lib::t - in time"));
}

// The file name carries a stamp in whole seconds, so both runs open the same file and the second
// must add to it, not truncate it. The start-up line therefore appears twice.
TEST_F(LoggerTest, TwoRunsInTheSameSecondAppendToOneFile) {
  // Two quick runs share a second nearly always; crossing a second boundary just retries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A retry has to begin without the files of the previous attempt, or the count below could
    // never be one again.
    std::filesystem::remove_all(rslogs());
    auto a = with_logger([] { TLOG_INFO("app_lib::t", "run A"); });
    auto b = with_logger([] { TLOG_INFO("app_lib::t", "run B"); });
    ASSERT_EQ(a.exit_code, 0) << a.report;
    ASSERT_EQ(b.exit_code, 0) << b.report;
    const auto files = log_files();
    // More than one file means the second changed between the runs; only five such attempts in a
    // row fail the test.
    if (files.size() != 1) continue;
    EXPECT_THAT(tails(split_lines(testing::read_text(files[0]))),
                ElementsAre("app_lib::logger - Logger initialization completed.", "app_lib::t - run A",
                            "app_lib::logger - Logger initialization completed.", "app_lib::t - run B"));
    return;
  }
  FAIL() << "no two runs within one second";
}

TEST_F(LoggerTest, TheFolderAndFileArePrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    // Folder and file must be created anew under each mask, since leftovers would show the modes
    // of the round before.
    std::filesystem::remove_all(root_.path() / "state");
    auto r = run_in_child([&](std::string& report) {
      ::umask(mask);
      FakeShell shell(paths());
      APP_HANDLE.set(&shell);
      report = init_app_logger().ok() ? "ok" : "failed";
      return 0;
    });
    ASSERT_EQ(r.report, "ok") << r.err;
    const auto files = log_files();
    ASSERT_EQ(files.size(), 1u);
    // Masking with 0777 drops the file type bits. Mask 0 removes nothing from a requested mode, so
    // it would expose a mode that relies on the umask to become private.
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(rslogs().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// Each case puts a link where the logger expects its own folder or file. Initialisation must
// report the system error, and the link's target must be left as it was: the folder still empty,
// the file still holding its one line.
TEST_F(LoggerTest, ASymlinkInPlaceOfTheFolderOrTheFileIsNotFollowed) {
  const std::filesystem::path target = root_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* error;
  } cases[] = {
      {"folder",
       [&] {
         std::filesystem::create_directories(paths().log_dir);
         std::filesystem::create_directories(target);
         std::filesystem::create_directory_symlink(target, rslogs());
       },
       "Not a directory (os error 20)"},
      {"file",
       [&] {
         std::filesystem::create_directories(rslogs());
         std::ofstream(target) << "keep\n";
         std::filesystem::create_symlink(target, rslogs() / (log::LOG_FILE_STAMP.get() + ".log"));
       },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.path() / "state");
    // Removing the state folder deletes the link but not what it points to. The target is a folder
    // in one case and a file in the next, so it is cleared separately.
    std::filesystem::remove_all(target);
    // Planted in the child: the run's file name is fixed by the first process that asks for it.
    auto r = run_in_child([&](std::string& report) {
      c.plant();
      FakeShell shell(paths());
      APP_HANDLE.set(&shell);
      auto res = init_app_logger();
      report = res.ok() ? "ok" : res.error().plain_text();
      return 0;
    });
    EXPECT_EQ(r.report, c.error);
    if (std::filesystem::is_regular_file(target)) {
      EXPECT_EQ(testing::read_text(target), "keep\n");
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(target));
    }
  }
}

// Written raw, the newline would start a second line that looks like a genuine ERROR record.
// Finding exactly two lines in the file shows that the message stayed on one.
TEST_F(LoggerTest, ControlCharactersInAMessageCannotForgeALine) {
  auto r = with_logger([] {
    TLOG_INFO("app_lib::t", "face id {}",
              "a\n2025-01-01 00:00:00.000 ERROR [x:1] forged - pwned\x1b[2J\r\t\x7f");
  });
  ASSERT_EQ(r.exit_code, 0) << r.report;
  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string expected =
      "app_lib::t - face id a\\n2025-01-01 00:00:00.000 ERROR [x:1] forged - pwned\\x1b[2J\\r\\t\\x7f";
  EXPECT_THAT(tails(split_lines(testing::read_text(files[0]))),
              ElementsAre("app_lib::logger - Logger initialization completed.", expected));
  EXPECT_THAT(r.out, HasSubstr("face id a\\n2025-01-01"));
  // Console lines contain escape characters of their own for colours, so the check looks for this
  // particular sequence and not for any escape.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\x1b[2J")));
}

// Every case stops initialisation at a different point: no handle, no resolvable log folder, or a
// plain file where a folder is needed. The record sent after the failure must then not appear in
// the output.
TEST_F(LoggerTest, FailuresLeaveNoLoggerInstalled) {
  struct Case {
    const char* name;
    std::function<void(FakeShell&)> prepare;  // runs in the child before init_logger
    std::string error;
  };
  const Case cases[] = {
      {"no handle", nullptr, "APP_HANDLE 未初始化"},
      {"no log dir",
       [](FakeShell& s) {
         APP_HANDLE.set(&s);
         s.fail_paths("unresolvable");
       },
       "无法获取日志目录"},
      {"state is a file",
       [&](FakeShell& s) {
         std::ofstream(root_.path() / "state") << "x";
         APP_HANDLE.set(&s);
       },
       "Not a directory (os error 20)"},
      {"rslogs is a file",
       [&](FakeShell& s) {
         std::filesystem::create_directories(paths().log_dir);
         std::ofstream(rslogs()) << "x";
         APP_HANDLE.set(&s);
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases leave a plain file in the way, which would make the following ones fail for the
    // wrong reason.
    std::filesystem::remove_all(root_.path() / "state");
    auto r = run_in_child([&](std::string& report) {
      FakeShell shell(paths());
      // The first case has no preparation, and calling an empty std::function would throw.
      if (c.prepare) c.prepare(shell);
      auto res = init_app_logger();
      report = res.ok() ? "ok" : res.error().plain_text();
      TLOG_ERROR("app_lib::t", "after failure");
      return 0;
    });
    EXPECT_EQ(r.report, c.error);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("after failure")));
  }
}

TEST_F(LoggerTest, SecondInstallFailsWithLoggerAlreadySet) {
  auto r = with_logger([] {
    auto again = init_app_logger();
    std::printf("again=%s\n", again.ok() ? "ok" : again.error().plain_text().c_str());
  });
  ASSERT_EQ(r.exit_code, 0) << r.report;
  EXPECT_THAT(r.out, HasSubstr("again=logger already set\n"));
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  auto r = with_logger([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread fills its lines with its own letter, so a line mixed from two threads shows
        // at once: thread 3 writes 300 times d.
        const std::string filler(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) TLOG_INFO("app_lib::t", "{} {} {}", t, i, filler);
      });
    }
    for (auto& th : threads) th.join();
  });
  ASSERT_EQ(r.exit_code, 0) << r.report;
  const auto lines = split_lines(testing::read_text(log_files().at(0)));
  // One start-up line plus 8 times 200 records makes 1601 lines.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  // The pattern takes a one-digit thread number and the letters a to h, so it has to change if
  // kThreads grows beyond 8.
  const std::regex whole(
      R"(^.* INFO  \[tests/core/logger_sink_test\.cpp:\d+\] app_lib::t - (\d) \d+ ([a-h]+)$)");
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
    EXPECT_EQ(m[2].str(), std::string(300, static_cast<char>('a' + std::stoi(m[1]))));
  }
}

}  // namespace
}  // namespace tarvelin
