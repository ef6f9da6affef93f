#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/helpers_temp_dir.hpp"
#include "shell/app_web_view.hpp"

namespace tarvelin {
namespace {

// The web view is composited only where a render node says a GPU is there; these folders stand for /dev/dri.
TEST(GpuRenderNode, OnlyAnOpenableRenderNodeCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"no devices", {}, false},
      {"a primary node only (it needs a seat, not a GPU for drawing)", {"card0"}, false},
      {"controls and a by-path folder", {"controlD64", "by-path/"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second GPU's render node", {"card1", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& entry : c.entries) {
      if (entry.ends_with('/')) {
        std::filesystem::create_directories(dir / entry);
      } else {
        std::ofstream(dir / entry) << "";
      }
    }
    EXPECT_EQ(gpu_render_node_present(dir.path()), c.gpu) << c.what;
  }
}

TEST(GpuRenderNode, AMissingFolderMeansNoGpu) {
  testing::TempDir dir;
  EXPECT_FALSE(gpu_render_node_present(dir / "dri"));
}

// A node the user may not open (no "render" group) draws nothing for this process.
TEST(GpuRenderNode, ARenderNodeThisProcessCannotOpenDoesNotCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
  testing::TempDir dir;
  std::ofstream(dir / "renderD128") << "";
  ASSERT_EQ(::chmod((dir / "renderD128").c_str(), 0), 0);
  EXPECT_FALSE(gpu_render_node_present(dir.path()));
  ASSERT_EQ(::chmod((dir / "renderD128").c_str(), 0600), 0);
  EXPECT_TRUE(gpu_render_node_present(dir.path()));
}

// Without a GPU nothing in this process draws with GL, so start-up keeps the GL driver out of it; a choice
// the user made in the environment stays theirs.
TEST(GlEnvironment, OnlyWithoutAGpuAndOnlyWhatTheUserLeftUnset) {
  struct Case {
    const char* what;
    bool gpu;
    const char* gdk_gl;
    const char* vendor_files;
    const char* vendor_dirs;
    bool disable_gdk_gl;
    bool hide_vendors;
  };
  const std::vector<Case> cases = {
      {"a GPU: nothing changes", true, nullptr, nullptr, nullptr, false, false},
      {"no GPU: both", false, nullptr, nullptr, nullptr, true, true},
      {"GDK_GL set by the user", false, "gles", nullptr, nullptr, false, true},
      {"vendor files set by the user", false, nullptr, "/x/10_nvidia.json", nullptr, true, false},
      {"vendor folders set by the user", false, nullptr, nullptr, "/x/egl_vendor.d", true, false},
      {"an empty value is still the user's", false, "", "", nullptr, false, false},
  };
  for (const auto& c : cases) {
    const GlEnvironment plan = plan_gl_environment(c.gpu, c.gdk_gl, c.vendor_files, c.vendor_dirs);
    EXPECT_EQ(plan.disable_gdk_gl, c.disable_gdk_gl) << c.what;
    EXPECT_EQ(plan.hide_egl_vendors, c.hide_vendors) << c.what;
  }
}

// A web process cannot start without EGL: the vendors come back before the first one, and only what
// start-up hid goes.
TEST(GlEnvironment, TheVendorsComeBackOnceAndOnlyIfHidden) {
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  ::unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  ::unsetenv("GDK_GL");
  skip_gl_without_gpu();
  const bool hidden = !gpu_render_node_present();
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr, hidden);
  EXPECT_EQ(std::getenv("GDK_GL") != nullptr, hidden);
  restore_gl_vendors();
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  EXPECT_EQ(std::getenv("GDK_GL") != nullptr, hidden) << "GDK's GL stays off for the run";

  // A value the user set is never taken away.
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/x/50_mesa.json", 1);
  skip_gl_without_gpu();
  restore_gl_vendors();
  EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/x/50_mesa.json");
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  ::unsetenv("GDK_GL");
}

}  // namespace
}  // namespace tarvelin
