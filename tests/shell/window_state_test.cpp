/*
 * The tests save and load a window's size, position and maximized flag in a JSON file that holds
 * one object per window name. Some go through the write and read functions as a pair; others put
 * raw text in the file or parse it directly, to pin down the stored format. Each test works in its
 * own temp folder, where the state file and its parent folders do not exist at first.
 */
#include "shell/window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/helpers_temp_dir.hpp"

namespace tarvelin {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = root_ / "config" / "tarvelin" / ".window-state.json"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    // The stream is a temporary, so it is flushed and closed by the end of this statement, before
    // a test reads the file.
    std::ofstream(file_) << text;
  }
  // Parses the file without read_window_state, so a test sees the exact keys that were written.
  nlohmann::json stored() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
  }
  testing::TempDir tmp_;
  // Initialised from tmp_, which therefore has to be declared first.
  std::filesystem::path root_ = tmp_.path();
  std::filesystem::path file_;
};

TEST_F(WindowStateTest, SavedStateComesBackAndTheFolderIsPrivate) {
  // Nothing has created the folder yet, so the writer has to. The negative y checks that positions
  // left of or above the origin survive.
  WindowState s{1400, 900, 10, -20, true};
  ASSERT_TRUE(write_window_state(file_, "main", s).ok());
  auto back = read_window_state(file_, "main");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 1400);
  EXPECT_EQ(back->height, 900);
  EXPECT_EQ(back->x, 10);
  EXPECT_EQ(back->y, -20);
  EXPECT_TRUE(back->maximized);
  struct stat st {};
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0700 gives access to the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
}

TEST_F(WindowStateTest, OtherWindowsEntriesAreKept) {
  write(R"({"other": {"width": 300, "height": 400}})");
  ASSERT_TRUE(
      write_window_state(file_, "main", WindowState{1280, 720, std::nullopt, std::nullopt, false}).ok());
  EXPECT_EQ(stored()["other"], nlohmann::json({{"width", 300}, {"height", 400}}));
  // An unset position leaves the x and y keys out instead of storing null.
  EXPECT_EQ(stored()["main"], nlohmann::json({{"width", 1280}, {"height", 720}, {"maximized", false}}));
}

TEST_F(WindowStateTest, UnusableFilesMeanDefaults) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    bool usable;
  } cases[] = {
      {"missing", nullptr, false},
      {"not json", "{main", false},
      {"not an object", "[1]", false},
      {"no entry", R"({"other": {"width": 1, "height": 1}})", false},
      {"zero width", R"({"main": {"width": 0, "height": 500}})", false},
      {"text width", R"({"main": {"width": "800", "height": 500}})", false},
      {"size only", R"({"main": {"width": 800, "height": 500}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; removing one that does not exist is no error.
    std::filesystem::remove(file_);
    if (c.text) write(c.text);
    EXPECT_EQ(read_window_state(file_, "main").has_value(), c.usable);
  }
}

TEST_F(WindowStateTest, HalfAPositionIsNoPosition) {
  // The lone x is dropped and the text "yes" counts as not maximized, yet the size is still used.
  write(R"({"main": {"width": 800, "height": 500, "x": 5, "maximized": "yes"}})");
  auto s = read_window_state(file_, "main");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->x.has_value());
  EXPECT_FALSE(s->y.has_value());
  EXPECT_FALSE(s->maximized);
}

TEST_F(WindowStateTest, UnwritableFolderIsAnError) {
  std::filesystem::create_directories(root_);
  // A plain file where a folder is needed blocks its creation even for root, which permission bits
  // would not.
  std::ofstream(root_ / "config") << "a file";
  auto r = write_window_state(file_, "main", WindowState{800, 600});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "write window state: " + file_.string());
}

}  // namespace
}  // namespace tarvelin
