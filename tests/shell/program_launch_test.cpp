// The built program itself, without a display: its hidden desktop-entry option, and a later launch that
// hands over to a running instance before it would open a window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_shell.hpp"
#include "app/placeholder_steps.hpp"
#include "app/run_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "core/startup_child.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::report_values;
using testing::run_in_child;

const fs::path kProgram = fs::path(TARVELIN_BINARY_DIR) / "tarvelin";

// The environment of a desktop session in the temp home of `paths`'s root, with `path` as PATH.
std::vector<std::string> session_env(const fs::path& root, const fs::path& path) {
  return {"HOME=" + (root / "home").string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_STATE_HOME=" + (root / "state").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root / "run").string(),
          "PATH=" + path.string()};
}

// Runs the program with `args` (after its path) in exactly the environment `env`.
testing::ChildResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv_text = {kProgram.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  return run_in_child([&](std::string&) {
    ::execve(argv[0], argv.data(), envp.data());
    return 127;
  });
}

class ProgramLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kProgram)) << "build the tarvelin target first";
    fs::create_directories(root_.path() / "run");
    // No xdg-mime can be found here, so the test never changes the user's handlers.
    fs::create_directories(empty_bin());
  }
  fs::path empty_bin() const { return root_.path() / "empty-bin"; }

  testing::TempDir root_;
};

TEST_F(ProgramLaunch, HiddenOptionWritesTheDesktopEntryAndGoesOnWithoutXdgMime) {
  auto r = run_program({"--register-desktop-entry"}, session_env(root_.path(), empty_bin()));
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path entry = root_.path() / "data" / "applications" / "tarvelin.desktop";
  EXPECT_THAT(r.out, HasSubstr("Desktop entry written to " + entry.string()));
  EXPECT_THAT(r.err, HasSubstr("tarvelin:// links are not routed to it: cannot run xdg-mime"));
  const std::string exec = "\nExec=\"" + fs::canonical(kProgram).string() + "\" %u\n";
  EXPECT_THAT(testing::read_text(entry), HasSubstr(exec));
  // It ends there: the program itself did not start.
  EXPECT_THAT(r.out, Not(HasSubstr("Welcome to Tarvelin")));
  EXPECT_FALSE(fs::exists(root_.path() / "state"));
}

TEST_F(ProgramLaunch, LaterLaunchHandsItsLinkToTheRunningInstanceWithoutADisplay) {
  const auto env = session_env(root_.path(), empty_bin());
  auto r = run_in_child([&](std::string& report) {
    FakeShell shell(testing::temp_home_paths(root_.path()));
    AppBindings bindings = app_bindings({"tarvelin"});
    // A forked child of this threaded test process cannot safely start the JavaScript engine's threads;
    // the plug-in thread plays no part in handing a link over.
    bindings.steps.plugin_thread_main = placeholder_plugin_thread();
    if (run_app(shell, bindings) != 0) return 1;
    auto later = run_program({"tarvelin://x?source=getUa&ua=from-the-program"}, env);
    report += "later=" + std::to_string(later.exit_code) + "\n" + later.err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.events().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& e : shell.events()) report += "event=" + e.name + " " + e.payload_json + "\n";
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.err;
  EXPECT_THAT(report_values(r.report, "later"), ::testing::ElementsAre("0")) << r.report;
  EXPECT_THAT(report_values(r.report, "event"),
              ::testing::ElementsAre(R"(ua-callback {"ua":"from-the-program"})"));
}

}  // namespace
}  // namespace tarvelin
