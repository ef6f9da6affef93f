#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tarvelin
