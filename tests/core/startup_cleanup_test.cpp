/*
 * Runs cleanup_before_exit in a child process, as it ends the process it is called in, and then
 * judges it by exit status, standard error and the last line of the log file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cleanup.hpp"
#include "app/fake_shell.hpp"
#include "app/globals.hpp"
#include "app/setup_app.hpp"
#include "core/startup_child.hpp"
#include "logger/logger.hpp"

namespace tarvelin {
namespace {

using ::testing::HasSubstr;

// Leaves a trace on standard error if static objects are destroyed at exit.
struct DestructorSentinel {
  ~DestructorSentinel() { std::fputs("static destructor ran\n", stderr); }
};

TEST(CleanupBeforeExit, LogsThenEndsWithStatusZeroWithoutStaticDestructors) {
  testing::TempDir root;
  const AppPaths paths = testing::temp_home_paths(root.path());
  auto r = testing::run_in_child([&](std::string&) {
    static DestructorSentinel sentinel;
    FakeShell shell(paths);
    APP_HANDLE.set(&shell);
    // Status 3 keeps a failed logger start apart from the expected 0.
    if (!init_app_logger().ok()) return 3;
    cleanup_before_exit();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("static destructor ran")));
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(paths.log_dir / "rslogs")) {
    lines = testing::split_lines(testing::read_text(e.path()));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr(" INFO  [src/app/cleanup.cpp:"));
  EXPECT_THAT(lines.back(), ::testing::EndsWith("] app_lib - Cleaning up before exit..."));
}

}  // namespace
}  // namespace tarvelin
