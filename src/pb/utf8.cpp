#include "pb/utf8.hpp"

#include <cstring>

namespace tarvelin::pb {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

// Checks one multi-byte sequence starting at p (p[0] >= 0x80); returns its length, or 0 if invalid.
std::size_t sequence_len(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t b0 = p[0];
  const auto left = static_cast<std::size_t>(end - p);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(const std::uint8_t* data, std::size_t n) noexcept {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + n;
  while (p < end) {
    // Most texts on the link are ASCII: take eight such bytes at a time.
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t len = sequence_len(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

}  // namespace tarvelin::pb
