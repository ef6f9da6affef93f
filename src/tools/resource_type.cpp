#include "tools/resource_type.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/unique_fd.hpp"
#include "lib/utf8.hpp"

namespace tarvelin {
namespace {

constexpr std::array<std::uint8_t, 4> kZipMagic = {0x50, 0x4B, 0x03, 0x04};
// The little-endian value 0x1234A55A.
constexpr std::array<std::uint8_t, 4> kWatchfaceMagic = {0x5A, 0xA5, 0x34, 0x12};
constexpr size_t kTailBytes = 256;
constexpr size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kQuickappMark = "toolkit";

// Reads up to `len` bytes at `offset`; returns what was read, or -1 on an error.
ssize_t read_at(int fd, std::uint8_t* buf, size_t len, off_t offset) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = ::pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// 1: valid UTF-8, 0: not, -1: read error.
int stream_is_utf8(int fd) {
  std::vector<std::uint8_t> buf(kChunkBytes);
  Utf8Validator v;
  for (off_t offset = 0;;) {
    ssize_t r = read_at(fd, buf.data(), buf.size(), offset);
    if (r < 0) return -1;
    if (r == 0) break;
    if (!v.feed(std::span(buf.data(), static_cast<size_t>(r)))) return 0;
    offset += r;
  }
  return v.valid_at_end() ? 1 : 0;
}

std::string classify_zip(int fd, off_t size, const std::filesystem::path& path) {
  if (path.extension() == ".abp") return "abp";
  std::array<std::uint8_t, kTailBytes> tail{};
  const off_t start = size > static_cast<off_t>(kTailBytes) ? size - static_cast<off_t>(kTailBytes) : 0;
  ssize_t r = read_at(fd, tail.data(), tail.size(), start);
  if (r < 0) return "null";
  // Searching the bytes is the same as searching their lossy text: ASCII bytes never merge into U+FFFD.
  std::string_view text(reinterpret_cast<const char*>(tail.data()), static_cast<size_t>(r));
  return text.find(kQuickappMark) != std::string_view::npos ? "quickapp" : "zip";
}

}  // namespace

std::string detect_resource_type(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check below refuses it anyway.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return "null";
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return "null";

  std::array<std::uint8_t, 4> head{};
  ssize_t head_len = read_at(fd.get(), head.data(), head.size(), 0);
  if (head_len <= 0) return "null";
  const bool full_head = head_len == static_cast<ssize_t>(head.size());
  if (full_head && head == kZipMagic) return classify_zip(fd.get(), st.st_size, path);

  switch (stream_is_utf8(fd.get())) {
    case 1:
      return "text";
    case 0:
      return full_head && head == kWatchfaceMagic ? "watchface" : "binary";
    default:
      return "null";
  }
}

}  // namespace tarvelin
