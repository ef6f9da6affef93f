/*
 * Runs handle_cli_args and on_second_instance against a fake shell and checks the returned flag,
 * the log lines, the standard output and the events sent. The fixture first writes sample files to
 * a temporary folder, so the commands have real paths to look at. The flag says whether the main
 * window should come forward: it is false once an install has started or an exit was asked for. A
 * second launch hands over its whole argv, program name included, and is expected to reach the
 * same commands.
 */
#include "interface/cli/cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/fake_shell.hpp"
#include "core/helpers_events.hpp"
#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
constexpr auto err = log::Level::Error;
constexpr auto info = log::Level::Info;
using testing::EventList;
using testing::events_of;
using Args = std::vector<std::string>;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so code on the next line can already read the full content.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Members are built before the constructor body runs, so tmp_ exists when the sample files go into
// it. gtest makes a new fixture for each test, so exits_ and the events in shell_ start afresh.
class Cli : public ::testing::Test {
 protected:
  Cli() {
    // The tests below expect face.bin to count as a watchface, app.rpk as a quickapp, notes.txt as
    // text and the folder as having no type.
    write(tmp_ / "face.bin", std::string("\x5A\xA5\x34\x12\xFF", 5));
    write(tmp_ / "app.rpk", std::string("PK\x03\x04", 4) + "toolkit");
    write(tmp_ / "notes.txt", "just text");
    fs::create_directory(tmp_ / "folder");
  }
  CliContext ctx() {
    // This exit callback counts instead of ending the process, so control comes back to the test
    // after an exit command.
    return CliContext{shell_, DeepLinkContext{&shell_, {}}, [this] { ++exits_; }};
  }
  std::string path(const char* name) const { return (tmp_ / name).string(); }

  testing::LogCapture log_;
  testing::TempDir tmp_;
  FakeShell shell_{AppPaths{}};
  int exits_ = 0;
};

// A missing or empty path gives the reminder. With a type given, the file need not exist:
// /no/such.bin is accepted as watchface or firmware. When --type is repeated the last value wins,
// so quickapp followed by watchface gives watchface. A --type without a value, or with "unset",
// leaves face.bin a watchface, just as detection would; without a type, a file that is absent or
// not a package ends in the error.
TEST_F(Cli, InstallCommand) {
  struct Case {
    Args args;
    bool focus;
    log::Level level;
    std::string line;
  };
  const Case cases[] = {
      {{"install"}, true, info, "Please specify a package"},
      {{"install", ""}, true, info, "Please specify a package"},
      {{"i"}, true, info, "Please specify a package"},
      {{"install", "/no/such.bin", "--type", "watchface"},
       false,
       info,
       "Installing package /no/such.bin with type watchface"},
      {{"i", "/no/such.bin", "--type", "quickapp", "--type", "watchface"},
       false,
       info,
       "Installing package /no/such.bin with type watchface"},
      {{"install", "/no/such.bin", "--type", "firmware"},
       false,
       info,
       "Installing package /no/such.bin with type firmware"},
      {{"install", path("face.bin"), "--type"},
       false,
       info,
       "Installing package " + path("face.bin") + " with type watchface"},
      {{"install", path("app.rpk")},
       false,
       info,
       "Installing package " + path("app.rpk") + " with type quickapp"},
      {{"install", path("notes.txt")}, true, err, "Unknown package type"},
      {{"install", "/no/such.bin"}, true, err, "Unknown package type"},
      {{"install", path("face.bin"), "--type", "unset"},
       false,
       info,
       "Installing package " + path("face.bin") + " with type watchface"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    EXPECT_EQ(handle_cli_args(ctx(), c.args), c.focus) << c.args[0] << " " << c.line;
    // A fatal check, because the next line would otherwise index into an empty list.
    ASSERT_EQ(log.lines().size(), 1u) << c.line;
    const auto line = log.lines()[0];
    EXPECT_EQ(line.level, c.level) << c.line;
    EXPECT_EQ(line.text, c.line);
    EXPECT_EQ(line.target, "app_lib::interface::cli");
    EXPECT_EQ(line.file, "src/interface/cli/cli.cpp");
  }
  // The cases share shell_, so this single check covers the whole table: an install request shows
  // in the log and sends no event.
  EXPECT_TRUE(events_of(shell_).empty());
}

// The folder's type is the text "null", not a JSON null. Arguments after an existing path have no
// effect.
TEST_F(Cli, ExistingEntriesAreAnnouncedAsOpenFile) {
  EXPECT_TRUE(handle_cli_args(ctx(), {path("face.bin")}));
  EXPECT_TRUE(handle_cli_args(ctx(), {path("app.rpk"), "ignored"}));
  EXPECT_TRUE(handle_cli_args(ctx(), {path("folder")}));
  EXPECT_EQ(events_of(shell_),
            (EventList{
                {"open_file", R"({"path":")" + path("face.bin") + R"(","file_type":"watchface"})"},
                {"open_file", R"({"path":")" + path("app.rpk") + R"(","file_type":"quickapp"})"},
                {"open_file", R"({"path":")" + path("folder") + R"(","file_type":"null"})"},
            }));
  EXPECT_TRUE(log_.has(info, "open file " + path("face.bin"), "app_lib::interface::cli"));
}

// A failed delivery changes nothing but the log: the call still returns true, so the window comes
// forward although the event was lost.
TEST_F(Cli, FailedOpenFileEventIsLogged) {
  shell_.fail_delivery("web view gone");
  EXPECT_TRUE(handle_cli_args(ctx(), {path("notes.txt")}));
  EXPECT_TRUE(log_.has(err, "文件打开事件发送失败: web view gone", "app_lib::interface::cli"));
}

TEST_F(Cli, DeepLinksAndLookAlikes) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(handle_cli_args(ctx(), {"tarvelin://qr?source=deviceQr"}));
  EXPECT_TRUE(handle_cli_args(ctx(), {"tarvelin://bad host"}));
  EXPECT_TRUE(handle_cli_args(ctx(), {"tarvelinx://qr?source=deviceQr"}));
  EXPECT_TRUE(handle_cli_args(ctx(), {"no-such-thing"}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unknown command: tarvelinx://qr?source=deviceQr\nUnknown command: no-such-thing\n");
  EXPECT_EQ(events_of(shell_), (EventList{{"deviceQr", R"("tarvelin://qr?source=deviceQr")"}}));
  EXPECT_FALSE(log_.mentions("Unknown command"));
}

// An install of "x" would have left a log line, so the empty log shows that the words after exit
// are not acted on.
TEST_F(Cli, ExitEndsAtOnceWhateverFollows) {
  EXPECT_FALSE(handle_cli_args(ctx(), {"exit", "install", "x"}));
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST(CliDeathTest, ExitEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeShell shell(AppPaths{});
  // With an empty exit callback the command ends the process itself, so the call has to run in the
  // child process of a death test.
  CliContext ctx{shell, {}, {}};
  EXPECT_EXIT(handle_cli_args(ctx, {"exit"}), ::testing::ExitedWithCode(0), "");
}

// argv[0] is the program name and the command starts at argv[1]. An empty argv is allowed and
// still focuses main, as does an install that names no package.
TEST_F(Cli, SecondInstanceFocusesMainUnlessAnInstallStarted) {
  struct Case {
    Args argv;
    bool focused;
  };
  const Case cases[] = {
      {{"tarvelin"}, true},
      {{}, true},
      {{"tarvelin", "install"}, true},
      {{"tarvelin", "install", "/x", "--type", "watchface"}, false},
      {{"tarvelin", path("notes.txt")}, true},
  };
  for (const auto& c : cases) {
    // A new shell per case keeps the focus calls of one case out of the next one's result.
    FakeShell shell(AppPaths{});
    on_second_instance(CliContext{shell, {}, [] {}}, c.argv, "/");
    shell.drain();
    EXPECT_EQ(shell.focused(), c.focused ? std::vector<std::string>{"main"} : std::vector<std::string>{})
        << (c.argv.size() > 1 ? c.argv[1] : "<none>");
  }
}

TEST_F(Cli, RelativeNamesUseThisProcesssWorkingDirectory) {
  // The working directory belongs to the whole process, so it is put back before the checks run.
  const auto previous = fs::current_path();
  fs::current_path(tmp_.path());
  ::testing::internal::CaptureStdout();
  // The caller's working directory is not used, so "notes.txt" is found here even though the caller sent "/".
  on_second_instance(ctx(), {"tarvelin", "notes.txt"}, "/");
  fs::current_path("/");
  on_second_instance(ctx(), {"tarvelin", "notes.txt"}, tmp_.path().string());
  fs::current_path(previous);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown command: notes.txt\n");
  EXPECT_EQ(events_of(shell_), (EventList{{"open_file", R"({"path":"notes.txt","file_type":"text"})"}}));
}

}  // namespace
}  // namespace tarvelin
