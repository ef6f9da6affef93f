/*
 * Checks which kind detect_resource_type reports for a file. Each case writes or names a path
 * under a temporary folder, or a device node, and compares the returned string. In the table the
 * extension, the leading bytes, the tail and the text encoding decide the answer. The second test
 * covers paths that are not readable regular files, which must give "null" without blocking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "tools/resource_type.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends, before the
// caller passes the path on.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

const std::string kZip = "PK\x03\x04";
const std::string kWatchface = "\x5A\xA5\x34\x12";

TEST(DetectResourceType, ByHeadTailAndEncoding) {
  testing::TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    const char* type;
  };
  // A name that is just ".abp" has no extension for std::filesystem, and "ABP" differs in case, so
  // both stay "zip". In app.rpk the word starts 107 bytes before the end, within the last 256. In
  // big.txt the three-byte character starts at offset 65535, the last byte of the first chunk.
  const Case cases[] = {
      {"plugin.abp", kZip + "rest", "abp"},
      {"plugin.ABP", kZip + "rest", "zip"},
      {".abp", kZip + "rest", "zip"},
      {"app.rpk", kZip + std::string(1000, 'x') + "toolkit" + std::string(100, 'y'), "quickapp"},
      {"short.rpk", kZip + "toolkit", "quickapp"},
      // "toolkit" only before the last 256 bytes does not count.
      {"far.rpk", kZip + "toolkit" + std::string(300, 'y'), "zip"},
      {"archive.zip", kZip, "zip"},
      {"face.bin", kWatchface + "\xFF\xFE", "watchface"},
      {"other.bin", std::string("\x00\x01\xFF\xFE", 4), "binary"},
      {"nul.txt", std::string("a\0b", 3), "text"},
      {"notes.txt", "hello, 世界\n", "text"},
      {"two.txt", "ab", "text"},
      {"cut.txt", "abc\xE4\xBD", "binary"},
      {"overlong.txt", "\xC0\xAF", "binary"},
      {"surrogate.txt", "\xED\xA0\x80", "binary"},
      {"empty", "", "null"},
      // A multi-byte character split across the reader's 64 KiB chunks is still valid.
      {"big.txt", std::string(65535, 'a') + "\xE4\xBD\xA0" + std::string(70000, 'b'), "text"},
      {"big-invalid.txt", std::string(200000, 'a') + "\xFF", "binary"},
  };
  for (const auto& c : cases) {
    write(dir / c.file, c.bytes);
    EXPECT_EQ(detect_resource_type(dir / c.file), c.type) << c.file;
  }
}

TEST(DetectResourceType, WhatCannotBeReadIsNull) {
  testing::TempDir dir;
  EXPECT_EQ(detect_resource_type(dir / "missing"), "null");
  EXPECT_EQ(detect_resource_type(dir.path()), "null");
  // A FIFO without a writer: refused at once instead of waiting for data.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(detect_resource_type(dir / "fifo"), "null");
  // This device yields bytes without end, so a detector that read to the end would not return.
  EXPECT_EQ(detect_resource_type("/dev/zero"), "null");
}

}  // namespace
}  // namespace tarvelin
