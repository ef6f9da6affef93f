/*
 * Exercises file watching on real folders under a temporary home. watch() checks the arguments
 * against the file scopes and returns a number for the new watch, and changes reach the callback
 * in got_ while the GLib main context runs. Nothing arrives unless the test spins that context,
 * which saw() does. Each watch is tied to the page that opened it, and the last test checks that
 * other pages cannot close it.
 */
#include "shell/fs_watch.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell_context.hpp"
#include "core/helpers_fs_home.hpp"

namespace tarvelin::bridge {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr std::uint64_t kPage = 3;

class FsWatchTest : public testing::FsHomeTest {
 protected:
  Result<json> watch(const json& args, std::uint64_t peer = kPage) {
    auto scopes = fs_scopes("watch");
    if (!scopes) return std::move(scopes).error();
    return watches_.watch(args, *scopes, paths_, peer);
  }
  // The channel is already in the form of a reference, so a message for this watch is recorded
  // under the number given here.
  json args(const stdfs::path& p, bool recursive = false, std::uint32_t channel = 5) const {
    return {{"paths", {p.string()}},
            {"options", {{"recursive", recursive}}},
            {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
  }
  // Spins the main context until a message naming `path` arrived on `channel` (at most 5 s).
  bool saw(std::uint32_t channel, const stdfs::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // Handles whatever is ready without blocking, so the deadline is looked at again even when
      // no event comes.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      for (const auto& [c, m] : got_) {
        // A substring match: a message about a file inside the folder also counts as naming the
        // folder.
        if (c == channel && json::parse(m)["paths"].dump().find(path.string()) != std::string::npos)
          return true;
      }
      g_usleep(10000);
    }
    return false;
  }

  std::vector<std::pair<std::uint32_t, std::string>> got_;
  // Declared after got_ so that it is destroyed first and its callback cannot write to a vector
  // that is gone.
  FsWatches watches_{[this](std::uint32_t c, const std::string& m) { got_.emplace_back(c, m); }};
};

TEST_F(FsWatchTest, ReportsChangesOnThePagesChannelUntilClosed) {
  auto rid = watch(args(paths_.data_dir));
  ASSERT_TRUE(rid.ok()) << rid.error().full_text();
  std::ofstream(paths_.data_dir / "new.txt") << "x";
  EXPECT_TRUE(saw(5, paths_.data_dir / "new.txt"));
  const json first = json::parse(got_.front().second);
  EXPECT_TRUE(first["type"].is_string());

  EXPECT_TRUE(watches_.close(kPage, rid->get<std::uint32_t>()));
  // Drops the messages from before the close, so that whatever saw() finds next came later.
  got_.clear();
  std::ofstream(paths_.data_dir / "after.txt") << "x";
  // Expecting nothing means waiting out the full five seconds here.
  EXPECT_FALSE(saw(5, paths_.data_dir / "after.txt"));
}

TEST_F(FsWatchTest, RecursiveWatchesFoldersBeneathIncludingNewOnes) {
  stdfs::create_directories(paths_.data_dir / "a" / "b");
  ASSERT_TRUE(watch(args(paths_.data_dir, true, 9)).ok());
  std::ofstream(paths_.data_dir / "a" / "b" / "deep.txt") << "x";
  EXPECT_TRUE(saw(9, paths_.data_dir / "a" / "b" / "deep.txt"));
  stdfs::create_directories(paths_.data_dir / "later");
  // Waits for the report of the new folder before writing into it. A file created earlier could
  // appear before the folder has a watch of its own, and its event would be missed.
  EXPECT_TRUE(saw(9, paths_.data_dir / "later"));
  std::ofstream(paths_.data_dir / "later" / "inside.txt") << "x";
  EXPECT_TRUE(saw(9, paths_.data_dir / "later" / "inside.txt"));
}

TEST_F(FsWatchTest, RefusesPathsOutsideTheScopesAndBadArguments) {
  EXPECT_THAT(watch(args(home_ / "outside")).error().full_text(), HasSubstr("forbidden path"));
  // One allowed path does not make up for a forbidden one: the whole request is refused.
  EXPECT_THAT(watch({{"paths", {paths_.data_dir.string(), (home_ / "outside").string()}},
                     {"onEvent", "__CHANNEL__:1"}})
                  .error()
                  .full_text(),
              HasSubstr("forbidden path"));
  EXPECT_THAT(watch({{"paths", {paths_.data_dir.string()}}}).error().full_text(), HasSubstr("onEvent"));
  EXPECT_THAT(watch({{"paths", json::array()}, {"onEvent", "__CHANNEL__:1"}}).error().full_text(),
              HasSubstr("paths"));
  EXPECT_THAT(watch(args(paths_.data_dir / "missing")).error().full_text(), HasSubstr("no such file"));
  // None of the refused requests may leave a watch behind, including the one whose first path was
  // allowed.
  EXPECT_EQ(watches_.watch_count(), 0u);
}

TEST_F(FsWatchTest, AWatchBelongsToItsPage) {
  auto rid = watch(args(paths_.data_dir));
  ASSERT_TRUE(rid.ok());
  EXPECT_FALSE(watches_.close(kPage + 1, rid->get<std::uint32_t>()));
  ASSERT_TRUE(watch(args(paths_.data_dir), kPage + 1).ok());
  watches_.forget_peer(kPage);
  // Two watches were open, one for each page. The failed close removed none and forgetting the
  // first page removed its own, which leaves one.
  EXPECT_EQ(watches_.watch_count(), 1u);
}

}  // namespace
}  // namespace tarvelin::bridge
