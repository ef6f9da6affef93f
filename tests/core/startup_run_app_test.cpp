/*
 * Starts the application on a fake shell, each time in a forked child, and compares what the
 * parent gets back with the expected start-up sequence. A child runs run_app or setup_app with
 * bindings whose steps a test may replace, then writes "key=value" lines into its report. The
 * parent reads those lines, the exit status and the captured output. The progress lines on
 * standard output show how far the start came, so most failure tests compare them with a prefix of
 * one common list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <regex>

#include "app/fake_shell.hpp"
#include "app/globals.hpp"
#include "app/run_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "bt/device/ble_central.hpp"
#include "config/app_config.hpp"
#include "core/startup_child.hpp"
#include "device/fake_bluez_rig.hpp"
#include "logger/log_format.hpp"

namespace tarvelin {
namespace {

using testing::ChildResult;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::report_values;
using testing::run_in_child;
using testing::split_lines;
using testing::TempDir;

// The progress lines of a complete start. Their order is part of what is tested, and a failing
// start must print a prefix of this list.
const std::vector<std::string> kTranscript = {
    "Welcome to Tarvelin",
    "Setting up shell plugins...",
    "Setting up app...",
    "Initializing logger...",
    "Initializing configuration system...",
    "Initializing account store...",
    "Initializing plugin system...",
    "Initializing deep link...",
    "Initializing account manager...",
    "Initializing community system...",
    "Initializing plugin store...",
    "Initializing blec plugin...",
};

// Matches a log line on the console: time, then a level padded to five characters between colour
// codes. The pattern has to stay narrow enough to let progress lines through, as they share the
// same stream.
const std::regex kConsoleLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \x1b\[3\dm[A-Z ]{5}\x1b\[0m \[.*)");
// The file form has no colour codes and demands a source location with a number. INFO and WARN
// carry a trailing space to fill five characters.
const std::regex kFileLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (ERROR|WARN |INFO |DEBUG|TRACE) \[[^:\]]+:\d+\] \S+ - .*$)");

bool is_console_log_line(const std::string& line) { return std::regex_match(line, kConsoleLine); }

// Standard output without the console log lines.
std::vector<std::string> progress_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (auto& l : split_lines(out)) {
    if (!is_console_log_line(l)) lines.push_back(l);
  }
  return lines;
}

// The list up to and including the given line. A text that is not in the list yields the whole of
// it, so callers must spell the line exactly.
std::vector<std::string> transcript_until(const std::string& last) {
  std::vector<std::string> lines;
  for (const auto& l : kTranscript) {
    lines.push_back(l);
    if (l == last) break;
  }
  return lines;
}

std::string kind_name(DialogKind k) {
  switch (k) {
    case DialogKind::Info:
      return "info";
    case DialogKind::Warning:
      return "warning";
    case DialogKind::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new kind is not handled.
  return "?";
}

// What a child tells the parent about its fake shell after the run.
void report_shell(const FakeShell& shell, int status, std::string& report) {
  // One line for each fact, in the form report_values reads. A line break inside a message would
  // cut the value short there.
  report += "status=" + std::to_string(status) + "\n";
  // Left out when there is no error, so a test that expects one finds an empty list instead.
  if (shell.setup_error()) report += "setup_error=" + *shell.setup_error() + "\n";
  for (const auto& d : shell.dialogs())
    report += "dialog=" + kind_name(d.kind) + "|" + d.title + "|" + d.message + "\n";
}

// Already in the form report_shell writes, kind, title and message with bars between, so it can be
// compared directly.
const std::string kBleDialog =
    "warning|BLEC 初始化失败|未检测到支持 Bluetooth 4.0+ 的适配器，相关蓝牙功能将无法正常工作。";

// Gives each test its own home. Parent and child compute the paths from the same root, which lets
// the parent examine the files that the child left.
class StartupTest : public ::testing::Test {
 protected:
  // The runtime folder exists, as it does in a desktop session, so the single-instance socket can be made.
  void SetUp() override { std::filesystem::create_directories(root_.path() / "run"); }
  AppPaths paths() const { return testing::temp_home_paths(root_.path()); }
  std::filesystem::path rslogs() const { return paths().log_dir / "rslogs"; }

  // Runs run_app in a child with the given bindings on a fake shell of the temp home.
  ChildResult run_app_in_child(std::function<AppBindings()> make_bindings,
                               std::function<void(FakeShell&, std::string&)> after = nullptr) {
    // The bindings are made inside the child, so any process-wide cell they set stays unset in the
    // parent and for the next test. The after callback sees the shell once run_app has returned,
    // while the child still lives.
    return run_in_child([&](std::string& report) {
      FakeShell shell(paths());
      const int status = run_app(shell, make_bindings());
      report_shell(shell, status, report);
      if (after) after(shell, report);
      return status;
    });
  }

  TempDir root_;
};

TEST_F(StartupTest, NormalStartPrintsTheTranscriptAndLogsToTheRunFile) {
  // Taken before the start and again after it, in the format of the log file's name, so that the
  // name can be checked against both.
  const std::string before = log::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
  // No system bus at all: the start without a Bluetooth adapter.
  const std::string no_bus = "unix:path=" + (root_.path() / "no-bus.sock").string();
  auto r = run_app_in_child(
      [&] {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str(), 1);
        return app_bindings({"tarvelin"});
      },
      [](FakeShell& shell, std::string& report) {
        report += "spp_set=" + std::to_string(SPP_PLUGIN.is_set()) + "\n";
        report += "sender_set=" + std::to_string(PLUGIN_REQUEST_SENDER.is_set()) + "\n";
        report += "window_state=" + shell.window_state_file().value_or("").string() + "\n";
        const WindowConfig w = shell.context()->configuration.windows.at(0);
        // The sizes are floating-point numbers; cutting them to integers keeps the reported text
        // short, as in 1280x720.
        const auto px = [](double v) { return std::to_string(static_cast<int>(v)); };
        report += "window=" + w.label + "|" + w.title + "|" + px(w.width) + "x" + px(w.height) + "|" +
                  px(w.min_width) + "x" + px(w.min_height) + "|" + std::to_string(w.center) + "\n";
      });
  const std::string after = log::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
  // The later checks read files and report lines of a finished start, so a failed one stops the
  // test here and shows the child's error output.
  ASSERT_EQ(r.exit_code, 0) << r.err;

  EXPECT_THAT(progress_lines(r.out), ElementsAreArray(kTranscript));
  const auto out = split_lines(r.out);
  const auto logger_line = std::find(out.begin(), out.end(), "Initializing logger...");
  ASSERT_NE(logger_line, out.end());
  ASSERT_NE(logger_line + 1, out.end());
  // The very next line of output must be the logger's own. The console form separates the message
  // with an en dash, the file form further down with a hyphen.
  EXPECT_THAT(*(logger_line + 1),
              ::testing::EndsWith(" \x1b[32mINFO \x1b[0m [src/logger:104] app_lib::logger "
                                  "\u2013 Logger initialization completed."));

  EXPECT_THAT(report_values(r.report, "dialog"), ElementsAre(kBleDialog));
  EXPECT_THAT(report_values(r.report, "spp_set"), ElementsAre("0"));
  EXPECT_THAT(report_values(r.report, "sender_set"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "window_state"),
              ElementsAre((paths().config_dir / ".window-state.json").string()));
  EXPECT_THAT(report_values(r.report, "window"), ElementsAre("main|Tarvelin|1280x720|390x480|1"));

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(rslogs())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)"))) << name;
  // The first 19 characters are the name without ".log". Its fields run from year to second with
  // fixed widths, so comparing text also compares time.
  const std::string stamp = name.substr(0, 19);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  const auto lines = split_lines(testing::read_text(files[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::EndsWith(
                            " INFO  [src/logger:104] app_lib::logger - Logger initialization completed."));
  // Each line must match by itself, so a message that spreads over two lines would fail here.
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, kFileLine)) << l;
  // A start with an empty home writes the default configuration.
  EXPECT_EQ(testing::read_text(paths().config_dir / "config.json"),
            write_app_config(default_app_config(paths()), records::JsonLayout::kPretty));
}

// Through bluetoothd (the fake one): a powered adapter builds the BLE plug-in and adds btclassic-spp; an
// adapter that is off, or none, gives the warning and leaves SPP_PLUGIN empty.
TEST_F(StartupTest, BluetoothPluginsFollowTheAdapter) {
  // One adapter set-up with what it must lead to. The suffix ":off" gives an adapter that is
  // present but not powered.
  struct Case {
    std::vector<std::string> adapters;
    std::vector<std::string> dialogs;
    const char* spp_set;
    const char* scan_answer;
  };
  const Case cases[] = {
      {{"hci0"}, {}, "1", "ok"},
      {{"hci0:off"}, {kBleDialog}, "0", "Bluetooth adapter /org/bluez/hci0 is powered off"},
      {{}, {kBleDialog}, "0", "No Bluetooth adapter is available"},
  };
  for (const auto& c : cases) {
    // Lives in the parent for the whole round, so the service is there before the child starts and
    // until it has ended.
    test_util::FakeBluez bluez({c.adapters, false});
    auto r = run_app_in_child(
        [] { return app_bindings({"tarvelin"}); },
        [](FakeShell&, std::string& report) {
          report += "spp_set=" + std::to_string(SPP_PLUGIN.is_set()) + "\n";
          // What a scan or connect finds: the central, or why there is none.
          auto central = ble_handler();
          report += "scan=" + (central.ok() ? std::string("ok") : central.error().plain_text()) + "\n";
        });
    const std::string row = c.adapters.empty() ? "none" : c.adapters[0];
    ASSERT_EQ(r.exit_code, 0) << row << r.err;
    EXPECT_THAT(report_values(r.report, "dialog"), ElementsAreArray(c.dialogs)) << row;
    EXPECT_THAT(report_values(r.report, "spp_set"), ElementsAre(c.spp_set)) << row;
    EXPECT_THAT(report_values(r.report, "scan"), ElementsAre(c.scan_answer)) << row;
  }
}

// Calls setup_app directly, so the test can look at the dialogs between the end of the hook and
// the moment the shell works through its queue.
TEST_F(StartupTest, QueuedWarningsAreShownInOrderOnlyAfterTheHook) {
  auto r = run_in_child([&](std::string& report) {
    FakeShell shell(paths());
    SetupSteps steps;
    // These two steps fail without stopping the start: the hook still succeeds and each error
    // turns into a warning.
    steps.init_community = [] { return Result<void>(CoreError::message("index.csv unreachable")); };
    steps.init_plugin_store = [] { return Result<void>(CoreError::message("store offline")); };
    auto result = setup_app(shell, steps, placeholder_menu_handler());
    report += "ok=" + std::to_string(result.ok()) + "\n";
    report += "shown_during_hook=" + std::to_string(shell.dialogs().size()) + "\n";
    // Works through what the hook queued. The count of 0 taken just before shows that nothing had
    // appeared until then.
    shell.drain();
    report_shell(shell, 0, report);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "ok"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "shown_during_hook"), ElementsAre("0"));
  EXPECT_THAT(report_values(r.report, "dialog"),
              ElementsAre("warning|官方源初始化失败|Tarvelin的官方源初始化失败，这可能是您的网络问题导致的。"
                          "请在设置中更换官方源CDN，然后重启程序再试。错误信息：index.csv unreachable",
                          "warning|插件仓库初始化失败|store offline", kBleDialog));
  // The first three lines belong to the part of the start before the hook, which this test leaves
  // out.
  EXPECT_THAT(progress_lines(r.out), ElementsAreArray(kTranscript.begin() + 3, kTranscript.end()));
}

// A failing step ends the hook with its error's plain form; later steps do not run and queued dialogs
// are dropped.
TEST_F(StartupTest, FailingStepsStopStartUpWithoutDialogs) {
  // break_step replaces the step under test, and last_line is the last progress line that may
  // appear.
  struct Case {
    const char* name;
    std::function<void(SetupSteps&)> break_step;
    std::string error;
    std::string last_line;
  };
  // Builds a step that fails with "cause" wrapped in the given text. The expected messages hold
  // just the text, so the inner cause must not show. Taking any arguments lets it stand in for
  // steps with different signatures.
  const auto fail = [](std::string text) {
    return [text](auto&&...) { return Result<void>(CoreError::library("cause").context(text)); };
  };
  // The menu is built before the logger step and has no progress line of its own, which is why its
  // row ends at "Setting up app...".
  const Case cases[] = {
      {"config", [&](SetupSteps& s) { s.load_config = fail("read config: /c/config.json"); },
       "read config: /c/config.json", "Initializing configuration system..."},
      {"accounts", [&](SetupSteps& s) { s.init_accounts = fail("read accounts: /c/account.json"); },
       "read accounts: /c/account.json", "Initializing account store..."},
      {"deep link", [&](SetupSteps& s) { s.listen_deep_links = fail("deep-link plugin state missing"); },
       "deep-link plugin state missing", "Initializing deep link..."},
      {"menu", [&](SetupSteps& s) { s.build_menu = fail("menu failed"); }, "menu failed",
       "Setting up app..."},
      {"ble add",
       [&](SetupSteps& s) {
         // Building the plug-in succeeds here and adding it fails, which unlike a missing adapter
         // stops the start.
         s.build_ble_plugin = [&] { return ShellPlugin{"blec", fail("BLE plugin add failed")}; };
       },
       "BLE plugin add failed", "Initializing blec plugin..."},
      {"spp add",
       [&](SetupSteps& s) {
         // The BLE plug-in has to be built, as the classic one is added only after it.
         s.build_ble_plugin = [] { return placeholder_plugin("blec"); };
         s.add_spp_plugin = [](Shell&) {
           return Result<BtclassicSpp*>(CoreError::message("spp add failed"));
         };
       },
       "spp add failed", "Initializing blec plugin..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_app_in_child([&] {
      AppBindings b;
      // In the rows that fail after the community step a warning is already waiting, so the empty
      // dialog list shows that it was dropped.
      b.steps.init_community = [] { return Result<void>(CoreError::message("queued but dropped")); };
      c.break_step(b.steps);
      return b;
    });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(report_values(r.report, "setup_error"),
                ElementsAre("Failed to setup app: error encountered during setup hook: " + c.error));
    EXPECT_THAT(report_values(r.report, "dialog"), ::testing::IsEmpty());
    // Each step prints its line before it runs, so nothing after the failing step ran.
    EXPECT_THAT(progress_lines(r.out), ElementsAreArray(transcript_until(c.last_line)));
  }
}

// The parser's error text is checked down to the column, and the file must keep its content so
// that the user can repair it.
TEST_F(StartupTest, BadConfigFileStopsStartUpAndIsLeftAsItWas) {
  // Columns count from 1. In the first row the second key fills columns 23 to 36, and the error
  // points at its closing quote. In the second the value "5" ends at column 27, and in the third
  // the text stops after column 20.
  const struct {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"duplicate key", R"({"connect_type":"BLE","connect_type":"SPP"})",
       "duplicate field `connect_type` at line 1 column 36"},
      {"wrong type", R"({"fragments_send_delay":"5"})",
       "invalid type: string \"5\", expected u32 at line 1 column 27"},
      {"broken JSON", R"({"auto_install":true)", "EOF while parsing an object at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = paths().config_dir / "config.json";
    std::filesystem::create_directories(file.parent_path());
    // The rows share one home, so the file of the row before is overwritten.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
    auto r = run_app_in_child([] { return app_bindings({"tarvelin"}); });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(report_values(r.report, "setup_error"),
                ElementsAre("Failed to setup app: error encountered during setup hook: " + c.error));
    EXPECT_THAT(progress_lines(r.out),
                ElementsAreArray(transcript_until("Initializing configuration system...")));
    // A start that replaced a bad file with the defaults would fail here.
    EXPECT_EQ(testing::read_text(file), c.file);
  }
}

TEST_F(StartupTest, StartUpLinesKeepTheirOrderWhenLoggingFails) {
  // The state folder is a regular file, so "rslogs" cannot be created below it.
  std::filesystem::create_directories(root_.path());
  std::ofstream(root_.path() / "state") << "not a folder";
  // The steps can stay at their defaults, as the start ends at the logger.
  auto r = run_app_in_child([] { return AppBindings{}; });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Logger initialization completed.")));
  EXPECT_THAT(progress_lines(r.out), ElementsAreArray(transcript_until("Initializing logger...")));
  // On Linux 20 is the error number for a path component that is not a folder.
  EXPECT_THAT(
      report_values(r.report, "setup_error"),
      ElementsAre("Failed to setup app: error encountered during setup hook: Not a directory (os error 20)"));
}

TEST_F(StartupTest, SecondSetupFailsAtOnceWithAppHandleAlreadySet) {
  // Both calls share one child, because the second must find the handle that the first one set.
  auto r = run_in_child([&](std::string& report) {
    FakeShell shell(paths());
    SetupSteps steps;
    report += "first=" + std::to_string(setup_app(shell, steps, placeholder_menu_handler()).ok()) + "\n";
    // Separates the output of the two calls. It is still the last line at the end, so the second
    // call failed before printing any progress.
    std::puts("--- second");
    auto second = setup_app(shell, steps, placeholder_menu_handler());
    report += "second=" + (second.ok() ? std::string("ok") : second.error().plain_text()) + "\n";
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "first"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "second"), ElementsAre("APP_HANDLE 已初始化"));
  const auto progress = progress_lines(r.out);
  EXPECT_EQ(progress.back(), "--- second");
}

TEST_F(StartupTest, PresetAppHandleEndsTheHookBeforeAnyStep) {
  auto r = run_app_in_child([] {
    // Static, because the cell keeps a pointer to it after this function returns.
    static FakeShell other(AppPaths{});
    APP_HANDLE.set(&other);
    return AppBindings{};
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(report_values(r.report, "setup_error"),
              ElementsAre("Failed to setup app: error encountered during setup hook: APP_HANDLE 已初始化"));
  EXPECT_THAT(progress_lines(r.out), ElementsAreArray(transcript_until("Setting up app...")));
  // The hook ended before the logger step, so no log folder was made.
  EXPECT_FALSE(std::filesystem::exists(rslogs()));
}

TEST_F(StartupTest, BuiltBlePluginIsAddedBeforeTheClassicPluginWhoseStateIsStored) {
  auto r = run_app_in_child(
      [] {
        // Serves only as a valid address to store; nothing in this test reads through the pointer.
        static char spp_state;
        AppBindings b;
        b.steps.build_ble_plugin = [] {
          return ShellPlugin{"blec", [](Shell&) {
                               std::puts("ble added");
                               return Result<void>();
                             }};
        };
        b.steps.add_spp_plugin = [](Shell&) -> Result<BtclassicSpp*> {
          std::puts("spp added");
          return reinterpret_cast<BtclassicSpp*>(&spp_state);
        };
        return b;
      },
      [](FakeShell&, std::string& report) {
        auto spp = spp_plugin();
        report += "spp=" + std::string(spp.ok() ? "set" : spp.error().plain_text()) + "\n";
      });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "dialog"), ::testing::IsEmpty());
  EXPECT_THAT(report_values(r.report, "spp"), ElementsAre("set"));
  const auto progress = progress_lines(r.out);
  // Both steps print to the stream that carries the progress lines, so the order of the output is
  // the order of the calls.
  EXPECT_THAT(std::vector<std::string>(progress.end() - 3, progress.end()),
              ElementsAre("Initializing blec plugin...", "ble added", "spp added"));
}

// The default steps build no BLE plug-in. The start still succeeds, and asking for the classic
// plug-in afterwards gives an error instead of a pointer.
TEST_F(StartupTest, WithoutAdapterSppPluginStaysEmpty) {
  auto r = run_app_in_child([] { return AppBindings{}; },
                            [](FakeShell&, std::string& report) {
                              auto spp = spp_plugin();
                              report +=
                                  "spp=" + std::string(spp.ok() ? "set" : spp.error().plain_text()) + "\n";
                            });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "spp"), ElementsAre("SPP_PLUGIN has not been initialized"));
  EXPECT_THAT(report_values(r.report, "dialog"), ElementsAre(kBleDialog));
}

TEST_F(StartupTest, MissingClassicPluginStateAborts) {
  auto r = run_app_in_child([] {
    AppBindings b;
    b.steps.build_ble_plugin = [] { return placeholder_plugin("blec"); };
    b.steps.add_spp_plugin = [](Shell&) -> Result<BtclassicSpp*> {
      // A success that carries a null pointer, unlike the failing step tested earlier. It ends the
      // process with an abort rather than a setup error.
      return static_cast<BtclassicSpp*>(nullptr);
    };
    return b;
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_THAT(r.err, HasSubstr("was never registered"));
}

// Sends a job through the process-wide sender after the start. The replaced thread function
// receives it, and the job reports the thread it runs on.
TEST_F(StartupTest, PluginThreadRunsSentJobsOnItsOwnThread) {
  auto r = run_app_in_child(
      [] {
        AppBindings b;
        b.steps.plugin_dir = [] { return std::string("/plugins/here"); };
        b.steps.plugin_thread_main = [](std::string dir, JobReceiver jobs) {
          std::printf("plugin dir %s\n", dir.c_str());
          std::fflush(stdout);
          while (auto job = jobs.recv()) (*job)();
        };
        return b;
      },
      [](FakeShell&, std::string& report) {
        std::promise<std::thread::id> ran_on;
        auto fut = ran_on.get_future();
        PLUGIN_REQUEST_SENDER.get()->send([&] { ran_on.set_value(std::this_thread::get_id()); });
        const bool ran = fut.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        report += "ran=" + std::to_string(ran) + "\n";
        // The id is read only if the job ran, since get() would otherwise block until it did.
        if (ran) report += "other_thread=" + std::to_string(fut.get() != std::this_thread::get_id()) + "\n";
      });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "ran"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "other_thread"), ElementsAre("1"));
  EXPECT_THAT(r.out, HasSubstr("plugin dir /plugins/here\n"));
}

TEST_F(StartupTest, DefaultPluginDirIsInTheDataFolder) {
  auto r = run_app_in_child(
      [] {
        AppBindings b;
        // Prints the folder it is given, then keeps serving jobs until its channel closes.
        // plugin_dir is left alone, so the printed folder is the default.
        b.steps.plugin_thread_main = [](std::string dir, JobReceiver jobs) {
          std::printf("plugin dir %s\n", dir.c_str());
          std::fflush(stdout);
          while (auto job = jobs.recv()) (*job)();
        };
        return b;
      },
      [](FakeShell&, std::string& report) {
        // The hook does not wait for the plug-in thread; a job's answer shows it has printed.
        std::promise<void> done;
        PLUGIN_REQUEST_SENDER.get()->send([&] { done.set_value(); });
        const bool ran = done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        report += "ran=" + std::to_string(ran) + "\n";
      });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "ran"), ElementsAre("1"));
  EXPECT_THAT(split_lines(r.out),
              ::testing::Contains("plugin dir " + (paths().data_dir / "plugins").string()));
}

TEST_F(StartupTest, PresetPluginSenderEndsTheHook) {
  auto r = run_app_in_child([] {
    // Filling the cell is enough: the step must refuse because a sender is present, whatever has
    // become of its receiver.
    PLUGIN_REQUEST_SENDER.set(job_channel().first);
    return AppBindings{};
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(
      report_values(r.report, "setup_error"),
      ElementsAre(
          "Failed to setup app: error encountered during setup hook: Plugin system already initialised"));
  EXPECT_EQ(progress_lines(r.out).back(), "Initializing plugin system...");
}

TEST_F(StartupTest, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  auto r = run_app_in_child(
      [] {
        // A small default, so only an explicit stack size gives 8 MiB.
        pthread_attr_t small;
        pthread_attr_init(&small);
        // 1 << 20 is 1 MiB. The default applies to threads started later in this child process.
        pthread_attr_setstacksize(&small, 1 << 20);
        pthread_setattr_default_np(&small);
        pthread_attr_destroy(&small);
        AppBindings b;
        b.generate_context = [] {
          pthread_attr_t attr;
          size_t size = 0;
          // Asks for the attributes of the running thread itself, which include the stack size it
          // really got.
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
          std::printf("context stack %zu\n", size);
          ShellContext ctx = default_shell_context();
          // A changed title shows that the context built on that thread is the one the shell ends
          // up with.
          ctx.configuration.windows[0].title = "built";
          return ctx;
        };
        return b;
      },
      [](FakeShell& shell, std::string& report) {
        report += "title=" + shell.context()->configuration.windows[0].title + "\n";
      });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_THAT(r.out, HasSubstr("context stack 8388608\n"));
  EXPECT_THAT(report_values(r.report, "title"), ElementsAre("built"));
}

TEST_F(StartupTest, ThrowWhileBuildingTheContextEndsWithStatus101) {
  auto r = run_app_in_child([] {
    AppBindings b;
    // The return type is written out because a body that just throws would be deduced as returning
    // void.
    b.generate_context = []() -> ShellContext { throw std::runtime_error("asset table broken"); };
    return b;
  });
  // An exception that escaped from run_app would be caught by run_in_child and give 99, so 101
  // shows that the start handled it.
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_THAT(r.err, HasSubstr("panicked during creation: asset table broken"));
  EXPECT_THAT(progress_lines(r.out), ElementsAreArray(transcript_until("Setting up app...")));
}

TEST_F(StartupTest, ShellPluginsAreInstalledInRegistrationOrderBeforeTheHook) {
  // In a child: the program's bindings connect process-wide cells.
  auto listed = run_in_child([](std::string& report) {
    for (const auto& p : app_bindings({"tarvelin"}).plugins) report += "plugin=" + p.name + "\n";
    return 0;
  });
  EXPECT_THAT(report_values(listed.report, "plugin"),
              ElementsAre("single-instance", "window-state", "dialog", "fs", "geolocation", "os", "opener",
                          "deep-link"));

  auto r = run_app_in_child([] {
    AppBindings b;
    for (const char* name : {"first", "second", "third"}) {
      b.plugins.push_back(ShellPlugin{name, [name](Shell&) {
                                        // Prints whether the handle is set yet. It must be 0 for
                                        // all three, since the hook sets it later.
                                        std::printf("install %s handle=%d\n", name, APP_HANDLE.is_set());
                                        return Result<void>();
                                      }});
    }
    return b;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto progress = progress_lines(r.out);
  const auto at = std::find(progress.begin(), progress.end(), "Setting up app...");
  ASSERT_NE(at, progress.end());
  // Takes the four lines after the marker: the three installs in the order they were pushed,
  // followed at once by the first line of the hook.
  EXPECT_THAT(std::vector<std::string>(at + 1, at + 5),
              ElementsAre("install first handle=0", "install second handle=0", "install third handle=0",
                          "Initializing logger..."));
}

TEST_F(StartupTest, FailingShellPluginStopsBeforeTheHook) {
  auto r = run_app_in_child([] {
    AppBindings b;
    b.plugins.push_back(
        ShellPlugin{"window-state", [](Shell&) { return Result<void>(CoreError::message("no room")); }});
    return b;
  });
  EXPECT_EQ(r.exit_code, 1);
  // This failure is reported on standard error with the plug-in's name in front, before the first
  // step of the hook.
  EXPECT_THAT(r.err, HasSubstr("plugin window-state: no room"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Initializing logger...")));
}

TEST_F(StartupTest, HooksReachTheDispatcherAndTheMenuHandler) {
  auto r = run_app_in_child(
      [] {
        AppBindings b;
        // Echoes the command and its arguments as a JSON string, so the answer shows that both
        // arrived unchanged.
        b.invoke_handler = [](const std::string& command, const std::string& args, InvokeResponder respond) {
          respond(std::string("\"" + command + " " + args + "\""));
        };
        b.on_menu_event = [](Shell& shell, const std::string& id) {
          // Prints 1 if the shell passed in is the very object that APP_HANDLE points to.
          std::printf("menu %s handle=%d\n", id.c_str(), &shell == *APP_HANDLE.get());
        };
        // The callback has to be handed on to set_menu, as it is the link between a chosen item
        // and on_menu_event.
        b.steps.build_menu = [](Shell& shell, MenuItemCallback on_item) {
          return shell.set_menu(
              {Submenu{"帮助", {MenuItem{MenuItem::Kind::Custom, "about", "关于 Tarvelin"}}}},
              std::move(on_item));
        };
        return b;
      },
      [](FakeShell& shell, std::string& report) {
        shell.choose_menu_item("about");
        shell.invoke("app_get_config", "{}", [&](Result<std::string> answer) {
          report += "answer=" + (answer.ok() ? *answer : answer.error().plain_text()) + "\n";
        });
      });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("menu about handle=1\n"));
  EXPECT_THAT(report_values(r.report, "answer"), ElementsAre("\"app_get_config {}\""));
}

}  // namespace
}  // namespace tarvelin
