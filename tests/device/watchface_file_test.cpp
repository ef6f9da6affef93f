// The file helpers of the installs: whole-file reads, the watch-face id and its rewrite, and the rows of
// type detection that the installs' files depend on.

#include "miwear/device/watchface/watchface_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"
#include "device_test_env.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/watchface/watchface_id.hpp"
#include "tools/resource_type.hpp"

namespace tarvelin::miwear {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void write(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the length from the view, so zeros inside a std::string are kept, whereas a plain literal
// ends at its first zero.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// n bytes 0xEE with `id` at offset 34.
Bytes face_with_id(std::size_t n, std::string_view id) {
  // The copy does not check bounds: n must be at least 34 plus the length of the id, which is 50
  // for a 16-character one.
  Bytes out(n, 0xEE);
  std::copy(id.begin(), id.end(), out.begin() + 34);
  return out;
}

class ResUtilsTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

TEST_F(ResUtilsTest, WatchfaceIdFromBytes34To49) {
  struct Case {
    const char* what;
    Bytes content;
    std::optional<std::string> id;
  };
  Bytes invalid = face_with_id(50, "ABCDEFGHIJKLMNOP");
  // Offset 40 is the seventh id character, 40 - 34 = 6 counted from zero, so the G is overwritten.
  // 0xFF is not valid UTF-8 and is expected back as the three bytes of the replacement character
  // U+FFFD.
  invalid[40] = 0xFF;
  Bytes zeros = face_with_id(60, "1234567890AB");
  // The 12 characters fill offsets 34 to 45, and these four zeros complete the 16. They must come
  // back as part of the id, so the expected string is built with an explicit length.
  zeros[46] = zeros[47] = zeros[48] = zeros[49] = 0;
  // The id ends at offset 49, so 50 bytes is the smallest file that has one and 49 bytes gives
  // none.
  const Case cases[] = {
      {"49 bytes", Bytes(49, 0x41), std::nullopt},
      {"50 bytes", face_with_id(50, "0123456789abcdef"), "0123456789abcdef"},
      {"longer file", face_with_id(4000, "F00DBEEF12345678"), "F00DBEEF12345678"},
      {"invalid byte", invalid, "ABCDEF\xEF\xBF\xBDHIJKLMNOP"},
      {"zero bytes kept", zeros, std::string("1234567890AB\0\0\0\0", 16)},
  };
  for (const auto& c : cases) EXPECT_EQ(watchface_id_of(c.content), c.id) << c.what;
}

TEST_F(ResUtilsTest, ReadWatchfaceIdLogsItAndSwallowsFailures) {
  write(dir_ / "face.bin", face_with_id(50, "0123456789abcdef"));
  write(dir_ / "short.bin", Bytes(49, 0x30));
  testing::LogCapture logs;
  EXPECT_EQ(async::block_on(read_watchface_id(path("face.bin"))), "0123456789abcdef");
  EXPECT_TRUE(
      logs.has(log::Level::Info, "watchface_id: 0123456789abcdef", "app_lib::miwear::device::resutils"));
  // A file too short and a file that does not exist give the same empty result, so a caller cannot
  // tell the two apart from the return value.
  EXPECT_EQ(async::block_on(read_watchface_id(path("short.bin"))), std::nullopt);
  EXPECT_EQ(async::block_on(read_watchface_id(path("missing.bin"))), std::nullopt);
}

// The rewrite covers offsets 40 to 51, while the read covers 34 to 49. The ranges overlap without
// matching, so an id written here is not what watchface_id_of returns afterwards.
TEST_F(ResUtilsTest, RewrittenIdGoesToBytes40To51) {
  const Bytes original(60, 0xEE);
  struct Case {
    const char* id;
    Bytes at_40;
  };
  // The field is always 12 bytes: a shorter id is padded with zeros, so nothing of the old one
  // remains behind it, and an empty id clears the field.
  const Case cases[] = {
      {"123456789", bytes_of(std::string("123456789\0\0\0", 12))},
      {"123456789012", bytes_of("123456789012")},
      {"1234567890123456", bytes_of("123456789012")},  // cut to 12
      {"", Bytes(12, 0)},
  };
  for (const auto& c : cases) {
    auto changed = with_watchface_id(original, c.id);
    ASSERT_TRUE(changed.ok()) << c.id;
    // The three comparisons split the 60 bytes into 40 before the id, 12 for it and 8 after, so
    // together they cover the whole result, and a write outside the field would show.
    EXPECT_EQ(Bytes(changed->begin() + 40, changed->begin() + 52), c.at_40) << c.id;
    EXPECT_EQ(Bytes(changed->begin(), changed->begin() + 40), Bytes(40, 0xEE)) << c.id;
    EXPECT_EQ(Bytes(changed->begin() + 52, changed->end()), Bytes(8, 0xEE)) << c.id;
  }
  // 52 bytes is the least that holds offset 51; the pair of checks pins the limit from both sides.
  EXPECT_EQ(with_watchface_id(Bytes(51, 0), "1").error().full_text(), "File too small to modify");
  EXPECT_TRUE(with_watchface_id(Bytes(52, 0), "1").ok());
}

TEST_F(ResUtilsTest, ModifyWatchfaceIdReplacesTheFileOrLeavesItAlone) {
  write(dir_ / "face.bin", Bytes(64, 0xEE));
  ASSERT_TRUE(async::block_on(modify_watchface_id(path("face.bin"), "123456789")).ok());
  auto after = read_regular_file(path("face.bin"));
  ASSERT_TRUE(after.ok());
  Bytes expected(64, 0xEE);
  const Bytes id = bytes_of(std::string("123456789\0\0\0", 12));
  std::copy(id.begin(), id.end(), expected.begin() + 40);
  EXPECT_EQ(*after, expected);

  write(dir_ / "small.bin", Bytes(51, 0xEE));
  EXPECT_EQ(async::block_on(modify_watchface_id(path("small.bin"), "123456789")).error().full_text(),
            "File too small to modify");
  // A rewrite that fails must leave the file as it was, both in length and in content.
  EXPECT_EQ(*read_regular_file(path("small.bin")), Bytes(51, 0xEE));

  auto missing = async::block_on(modify_watchface_id(path("missing.bin"), "1"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().plain_text(), "Read file failed: No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().full_text(), missing.error().plain_text()) << "the reason is not repeated";
  // No temporary file is left behind.
  std::size_t entries = 0;
  // The two entries are face.bin and small.bin, so this also shows that the failed rewrite of
  // missing.bin did not create it.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// The id's read and rewrite take the path they are given; no window needs to be running.
TEST(ResUtilsWithoutShell, FileReadsNeedNoApplication) {
  testing::TempDir dir;
  const std::string face = (dir / "face.bin").string();
  write(dir / "face.bin", face_with_id(64, "0123456789abcdef"));
  auto read = async::block_on(read_picked_file(face));
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_EQ(read->size(), 64u);
  EXPECT_EQ(async::block_on(read_watchface_id(face)), "0123456789abcdef");
  ASSERT_TRUE(async::block_on(modify_watchface_id(face, "9")).ok());
  // Offset 40 lies inside the old id as well: reading it again would give "012345", then "9" and
  // nine zeros.
  EXPECT_EQ(read_regular_file(face)->at(40), '9');
}

TEST_F(ResUtilsTest, OnlyRegularFilesAreRead) {
  write(dir_ / "file.bin", bytes_of("content"));
  // Opening a FIFO for reading normally blocks until a writer appears, and here none does, so the
  // reader has to turn it down without waiting.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  auto file = async::block_on(read_picked_file(path("file.bin")));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, bytes_of("content"));
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {path("fifo"), "Not a regular file: " + path("fifo")},
      {dir_.path().string(), "Not a regular file: " + dir_.path().string()},
      {"/dev/zero", "Not a regular file: /dev/zero"},
      {path("missing"), "No such file or directory (os error 2)"},
      {"file://" + path("file.bin"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = async::block_on(read_picked_file(c.path));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().full_text(), c.error);
  }
}

TEST_F(ResUtilsTest, PrefixReadsStopAtTheLimit) {
  Bytes big(300000);
  // Each byte is the low byte of its offset, so data taken from a wrong place shows up unless the
  // shift is a multiple of 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  write(dir_ / "big.bin", big);
  write(dir_ / "small.bin", Bytes(10, 7));
  EXPECT_EQ(*async::block_on(read_picked_file_prefix(path("big.bin"), 50)),
            Bytes(big.begin(), big.begin() + 50));
  EXPECT_EQ(*async::block_on(read_picked_file_prefix(path("big.bin"), 70000)),
            Bytes(big.begin(), big.begin() + 70000));
  // A file shorter than the limit is not an error; its 10 bytes come back whole.
  EXPECT_EQ(*async::block_on(read_picked_file_prefix(path("small.bin"), 50)), Bytes(10, 7));
  EXPECT_EQ(*async::block_on(read_picked_file(path("big.bin"))), big);
}

// Rows that the installs' files depend on, beside the detection table of the core tests.
TEST_F(ResUtilsTest, TypeDetectionOfSmallFixtures) {
  struct Case {
    const char* file;
    Bytes content;
    const char* type;
  };
  // Content decides first and the name second: x.abp with plain text stays "text", while the same
  // leading bytes become "abp" or "quickapp" by extension. The watch-face mark counts at offset 0,
  // so one byte in front of it gives "binary". An empty file yields the string "null".
  const Case cases[] = {
      {"x.abp", bytes_of("plain text"), "text"},
      {"abc", bytes_of("abc"), "text"},
      {"ff", Bytes{0xFF, 0xFF, 0xFF}, "binary"},
      {"face", Bytes{0x5A, 0xA5, 0x34, 0x12}, "watchface"},
      {"shifted", Bytes{0x00, 0x5A, 0xA5, 0x34, 0x12}, "binary"},
      {"plugin.abp", Bytes{0x50, 0x4B, 0x03, 0x04, 't', 'o', 'o', 'l', 'k', 'i', 't'}, "abp"},
      {"app.rpk", Bytes{0x50, 0x4B, 0x03, 0x04, 't', 'o', 'o', 'l', 'k', 'i', 't'}, "quickapp"},
      {"empty", {}, "null"},
  };
  for (const auto& c : cases) {
    write(dir_ / c.file, c.content);
    EXPECT_EQ(detect_resource_type(dir_ / c.file), c.type) << c.file;
  }
}

}  // namespace
}  // namespace tarvelin::miwear
