#pragma once
// Install payloads for tests: reproducible bytes for a seed, starting with the watch-face magic.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

}  // namespace tarvelin::test_util
