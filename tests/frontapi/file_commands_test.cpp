// modify_watchface_id: the id bytes written in place through a temporary file, and the files it refuses.

#include "frontapi/file_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "device_rig.hpp"

namespace tarvelin::frontapi {
namespace {

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string numbered(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

TEST(ModifyWatchfaceId, WritesTheIdOverBytes40To51) {
  struct Row {
    const char* file;
    std::string id;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"face.bin", "123456789", std::string("123456789\0\0\0", 12)},
      {"face.bin", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL"},
      {"face", "", std::string(12, '\0')},
      {"face.tmp", "365770001001", "365770001001"},
  };
  for (const auto& row : rows) {
    ::tarvelin::testing::TempDir dir;
    const auto path = dir / row.file;
    const std::string before = numbered(60);
    std::ofstream(path, std::ios::binary) << before;
    ASSERT_TRUE(modify_watchface_id(path, row.id).ok()) << row.id;
    std::string expected = before;
    expected.replace(40, 12, row.written);
    EXPECT_EQ(read_bytes(path), expected) << row.id;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.exists() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "a temporary file was left beside " << row.file;
  }
}

TEST(ModifyWatchfaceId, RefusesShortAndUnreadableFilesAndLeavesThemAlone) {
  ::tarvelin::testing::TempDir dir;
  const auto path = dir / "short.face";
  std::ofstream(path, std::ios::binary) << numbered(51);
  auto small = modify_watchface_id(path, "123");
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().plain_text(), "File too small to modify");
  EXPECT_EQ(read_bytes(path), numbered(51));

  auto missing = modify_watchface_id(dir / "missing.face", "123");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().plain_text(), "Read file failed: No such file or directory");
}

TEST(ModifyWatchfaceId, RunsThroughTheRigWithoutADevice) {
  ::tarvelin::testing::TempDir home;
  const auto path = home / "face.bin";
  std::ofstream(path, std::ios::binary) << numbered(52);
  test::InteractiveRig rig(home.path() / "rig");
  EXPECT_EQ(rig.call("modify_watchface_id", {{"originalPath", path.string()}, {"newId", "9"}}),
            test::Json({{"ok", nullptr}}));
  std::string expected = numbered(52);
  expected.replace(40, 12, std::string("9\0\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(read_bytes(path), expected);
  EXPECT_EQ(rig.call("modify_watchface_id", {{"originalPath", path.string()}}),
            test::Json({{"error", "command modify_watchface_id missing required key newId"}}));
}

}  // namespace
}  // namespace tarvelin::frontapi
