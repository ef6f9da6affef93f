#pragma once
// Install payloads for tests: reproducible bytes for a seed, starting with the watch-face magic, and the
// files that hold them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvelin::test_util {

inline std::vector<std::uint8_t> content_of(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761U + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const std::uint8_t magic[] = {0x5A, 0xA5, 0x34, 0x12};
  std::copy_n(magic, std::min(n, sizeof magic), out.begin());
  return out;
}

// Writes `content` to `path`; the path, as text.
inline std::string write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& content) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return path.string();
}

}  // namespace tarvelin::test_util
