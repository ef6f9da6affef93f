// modify_watchface_id through the command surface; the rewrite itself is tested with the device layer.

#include "frontapi/file_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "device_rig.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin::frontapi {
namespace {

// Binary mode keeps NUL bytes and line ends as stored, which the comparison with the padded id
// needs. A file that cannot be opened gives an empty string.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Cycles through a to z, so the byte at any offset is predictable: numbered(52) is the alphabet
// twice, and offset 40 holds 'o' because 40 % 26 is 14.
std::string numbered(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

TEST(ModifyWatchfaceId, RunsThroughTheRigWithoutADevice) {
  ::tarvelin::testing::TempDir home;
  // A name already ending in .tmp must not collide with the temporary file.
  const auto faces = home / "faces";
  std::filesystem::create_directories(faces);
  const auto path = faces / "face.tmp";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // rig reads it.
  std::ofstream(path, std::ios::binary) << numbered(52);
  test::InteractiveRig rig(home.path() / "rig");
  EXPECT_EQ(rig.call("modify_watchface_id", {{"originalPath", path.string()}, {"newId", "9"}}),
            test::Json({{"ok", nullptr}}));
  std::string expected = numbered(52);
  // The id field covers bytes 40 to 51, here the last 12 of 52. The new id "9" takes one byte and
  // NULs fill the rest; the explicit length keeps std::string from stopping at the first NUL.
  expected.replace(40, 12, std::string("9\0\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(read_bytes(path), expected);
  // A single entry means that no temporary file was left beside the rewritten one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(faces), std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(rig.call("modify_watchface_id", {{"originalPath", path.string()}}),
            test::Json({{"error", "command modify_watchface_id missing required key newId"}}));
}

TEST(GetFileType, ClassifiesLocalFilesThroughTheRig) {
  ::tarvelin::testing::TempDir home;
  // b.bin and face.bin share an extension but expect different types, so the content decides. The
  // empty file answers the string "null", not a JSON null.
  const struct {
    const char* name;
    std::string bytes;
    const char* type;
  } rows[] = {
      {"a.txt", "abc", "text"},
      {"b.bin", std::string("\xFF\xFE\x00", 3), "binary"},
      {"empty", "", "null"},
      {"face.bin", std::string("\x5A\xA5\x34\x12\xFF", 5), "watchface"},
  };
  test::InteractiveRig rig(home.path() / "rig");
  for (const auto& row : rows) {
    const auto path = home / row.name;
    std::ofstream(path, std::ios::binary) << row.bytes;
    EXPECT_EQ(rig.call("get_file_type", {{"path", path.string()}}), test::Json({{"ok", row.type}}))
        << row.name;
  }
  EXPECT_EQ(rig.call("get_file_type", test::Json::object()),
            test::Json({{"error", "command get_file_type missing required key path"}}));
}

// In process, so that a memory checker sees the command's own frames: the detection work once freed the
// path it captured twice.
TEST(GetFileType, AnswersEveryCallInProcess) {
  ::tarvelin::testing::TempDir home;
  const auto path = home / "plain.txt";
  std::ofstream(path, std::ios::binary) << "a line of text long enough to live on the heap\n";
  const CommandContext ctx{.config = nullptr, .accounts = nullptr, .channels = nullptr};
  const std::string args = nlohmann::json({{"path", path.string()}}).dump();
  for (int i = 0; i < 20; ++i) {
    // Calls the command without a dispatcher or child process. The call object outlives the
    // coroutine, because block_on returns only once the answer is there.
    CommandCall call{ctx, Args("get_file_type", args, nullptr)};
    auto answer = async::block_on(get_file_type_command(call));
    ASSERT_TRUE(answer.ok()) << answer.error().plain_text();
    EXPECT_EQ(*answer, "text") << "call " << i;
  }
}

}  // namespace
}  // namespace tarvelin::frontapi
