// The program's own bindings, end to end on a fake shell: menu items, first and later launches, and the
// log lines they leave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/events.hpp"
#include "app/fake_shell.hpp"
#include "app/run_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "core/startup_child.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::report_values;
using testing::run_in_child;
using testing::split_lines;
using Args = std::vector<std::string>;

// A file line's level, source file and target, and its message, as the logger writes them.
struct LogLine {
  std::string level;  // padded to 5, as in the line
  std::string file;
  std::string target;
  std::string message;
};

bool has_log_line(const std::vector<std::string>& lines, const LogLine& want) {
  const std::string head = " " + want.level + " [" + want.file + ":";
  const std::string tail = "] " + want.target + " - " + want.message;
  for (const auto& l : lines) {
    if (l.find(head) != std::string::npos && l.ends_with(tail)) return true;
  }
  return false;
}

void report_events(const FakeShell& shell, std::string& report) {
  for (const auto& e : shell.events()) report += "event=" + e.name + " " + e.payload_json + "\n";
  for (const auto& f : shell.focused()) report += "focused=" + f + "\n";
  for (const auto& u : shell.opened()) report += "opened=" + u + "\n";
}

class WiredStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "run");
    std::ofstream(root_.path() / "notes.txt") << "just text";
    std::ofstream(root_.path() / "face.bin", std::ios::binary) << std::string("\x5A\xA5\x34\x12\xFF", 5);
  }
  AppPaths paths() const { return testing::temp_home_paths(root_.path()); }
  std::string file(const char* name) const { return (root_.path() / name).string(); }

  // The lines of the run's log file (one run, one file).
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(paths().log_dir / "rslogs")) {
      for (auto& l : split_lines(testing::read_text(e.path()))) lines.push_back(std::move(l));
    }
    return lines;
  }

  // Starts the program in a child with its real bindings and `argv` on a fake shell of the temp home; once
  // it runs, `after` acts on it there. The child is waited for on a thread of its own, so that the test
  // can launch the program again meanwhile (see wait_until_running).
  std::future<testing::ChildResult> start_in_background(
      const Args& argv, std::function<void(FakeShell&, std::string&)> after) const {
    return std::async(std::launch::async, [this, argv, after = std::move(after)] {
      return run_in_child([&](std::string& report) {
        FakeShell shell(paths());
        const AppBindings bindings = app_bindings(argv);
        const int status = run_app(shell, bindings);
        report += "status=" + std::to_string(status) + "\n";
        std::ofstream(running_mark()) << status;
        if (status == 0) after(shell, report);
        return status;
      });
    });
  }
  testing::ChildResult start(const Args& argv, std::function<void(FakeShell&, std::string&)> after) const {
    return start_in_background(argv, std::move(after)).get();
  }
  bool wait_until_running() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(running_mark())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A later launch through the program's entry, from this process: a child of the running program would
  // inherit its locks. It must hand over and end with status 0 before its set-up.
  testing::ChildResult launch_again(const Args& argv) const {
    return run_in_child([&](std::string&) {
      FakeShell shell(paths());
      return run_app(shell, app_bindings(argv)) + 100;
    });
  }

  // Written by the program's child once run_app has returned to it.
  fs::path running_mark() const { return root_.path() / "running"; }

  testing::TempDir root_;
};

// Runs the fake shell's main-thread jobs until `done` holds, for at most ten seconds.
bool drain_until(FakeShell& shell, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    shell.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(WiredStartup, MenuItemsBecomeFrontEndEventsAndAFailedEmitIsLoggedAsTheMenu) {
  auto r = start({"tarvelin"}, [](FakeShell& shell, std::string& report) {
    shell.choose_menu_item("about");
    shell.choose_menu_item("open_wf");
    shell.choose_menu_item("website");
    report_events(shell, report);
    shell.fail_delivery("web view gone");
    shell.choose_menu_item("switch_device");
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "event"), ElementsAre("menubar_about \"\"", "menubar_open_wf \"\""));
  EXPECT_THAT(report_values(r.report, "opened"), ElementsAre("https://github.com/QuorvaneWorks/Tarvelin"));
  EXPECT_TRUE(has_log_line(log_lines(), {"ERROR", "src/interface/macmenu", "app_lib::interface::macmenu",
                                         "菜单事件发送失败: web view gone"}));
  EXPECT_THAT(r.out, HasSubstr(" [src/interface/macmenu:"));
}

TEST_F(WiredStartup, CodeHandedNoShellEmitsThroughTheApplicationHandle) {
  auto r = start({"tarvelin"}, [](FakeShell& shell, std::string& report) {
    report += "emitted=" + std::to_string(emit_event("device-connected", nullptr).ok()) + "\n";
    report_events(shell, report);
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(report_values(r.report, "emitted"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "event"), ElementsAre("device-connected null"));
}

TEST_F(WiredStartup, LaterLaunchesReachTheRunningInstance) {
  const std::string notes = file("notes.txt"), face = file("face.bin");
  const std::vector<Args> launches = {
      {"tarvelin"},
      {"tarvelin", "install", face},
      {"tarvelin", "i", ""},
      {"tarvelin", notes},
      {"tarvelin", "tarvelin://qr?source=deviceQr&id=7"},
      {"tarvelin", "tarvelin://x?source=res&res=r+1&provider=p"},
      {"tarvelin", "tarvelinx://qr?source=deviceQr"},
      // Handled last, since launches are taken in arrival order.
      {"tarvelin", "tarvelin://x?source=getUa&ua=done"},
  };
  auto running = start_in_background({"tarvelin"}, [&](FakeShell& shell, std::string& report) {
    // Every launch but the install focuses the window, the last one after its event.
    const bool done = drain_until(shell, [&] { return shell.focused().size() == launches.size() - 1; });
    report += "done=" + std::to_string(done) + "\n";
    report_events(shell, report);
  });
  ASSERT_TRUE(wait_until_running());
  std::vector<std::string> later;
  for (const auto& argv : launches) {
    const auto r = launch_again(argv);
    const bool hook_ran = r.out.find("Initializing logger...") != std::string::npos;
    later.push_back(std::to_string(r.exit_code) + (hook_ran ? " with set-up" : ""));
  }
  EXPECT_THAT(later, ElementsAreArray(Args(launches.size(), "0")));
  const auto r = running.get();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_THAT(report_values(r.report, "done"), ElementsAre("1"));
  EXPECT_THAT(report_values(r.report, "event"),
              ElementsAre("open_file {\"path\":\"" + notes + "\",\"file_type\":\"text\"}",
                          "deviceQr \"tarvelin://qr?source=deviceQr&id=7\"",
                          "open-resource {\"resname\":\"r 1\",\"provider_name\":\"p\"}",
                          "ua-callback {\"ua\":\"done\"}"));
  EXPECT_THAT(report_values(r.report, "focused"), ElementsAreArray(Args(launches.size() - 1, "main")));
  EXPECT_THAT(r.out, HasSubstr("Unknown command: tarvelinx://qr?source=deviceQr\n"));

  const auto lines = log_lines();
  const std::string cli = "src/interface/cli/cli.cpp", deeplink = "src/interface/deeplink/deeplink.cpp";
  const LogLine expected[] = {
      {"INFO ", cli, "app_lib::interface::cli", "Installing package " + face + " with type watchface"},
      {"INFO ", cli, "app_lib::interface::cli", "Please specify a package"},
      {"INFO ", cli, "app_lib::interface::cli", "open file " + notes},
      {"INFO ", deeplink, "app_lib::interface::deeplink", "[DeepLink] handle link: tarvelin://qr"},
  };
  for (const auto& want : expected) EXPECT_TRUE(has_log_line(lines, want)) << want.message;
}

TEST_F(WiredStartup, ExitFromALaterLaunchEndsTheRunningInstanceWithStatusZero) {
  auto running = start_in_background({"tarvelin"}, [](FakeShell&, std::string&) {
    // The running instance ends from its launch thread; getting past this wait is the failure.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::_Exit(3);
  });
  ASSERT_TRUE(wait_until_running());
  EXPECT_EQ(launch_again({"tarvelin", "exit"}).exit_code, 0);
  const auto r = running.get();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Only a link of the program's own scheme as the first argument is taken from the first launch, and it is
// announced through the deep-link plug-in's event once the set-up hook has registered its listener.
TEST_F(WiredStartup, FirstLaunchAnnouncesOnlyItsOwnLink) {
  struct Case {
    Args argv;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{"tarvelin", "tarvelin://qr?source=deviceQr&id=9"},
       {R"(deep-link://new-url ["tarvelin://qr?source=deviceQr&id=9"])",
        R"(deviceQr "tarvelin://qr?source=deviceQr&id=9")"}},
      {{"tarvelin", file("notes.txt")}, {}},
      {{"tarvelin", "install", file("face.bin")}, {}},
      {{"tarvelin"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = start(c.argv, [](FakeShell& shell, std::string& report) { report_events(shell, report); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(report_values(r.report, "event"), ElementsAreArray(c.events));
    EXPECT_THAT(report_values(r.report, "focused"), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace tarvelin
