/*
 * Walks the bytes once and keeps the state of an unfinished sequence in its members; after the
 * first bad byte every later non-empty piece is refused too.
 */
#include "tools/utf8_validator.hpp"

namespace tarvelin {

bool Utf8Validator::feed(std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t c : bytes) {
    if (!ok_) return false;
    if (pending_ > 0) {
      if (c < lo_ || c > hi_) {
        ok_ = false;
        return false;
      }
      // Only the first continuation byte can have a narrowed range: E0 80 fails, while in E0 A0 80
      // the last byte is checked against the full range again.
      lo_ = 0x80;
      hi_ = 0xBF;
      --pending_;
      continue;
    }
    if (c < 0x80) continue;
    // Ranges that exclude overlong forms, surrogates and values above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      pending_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      pending_ = 2;
      if (c == 0xE0) lo_ = 0xA0;
      if (c == 0xED) hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      pending_ = 3;
      if (c == 0xF0) lo_ = 0x90;
      if (c == 0xF4) hi_ = 0x8F;
    } else {
      ok_ = false;
    }
  }
  return ok_;
}

}  // namespace tarvelin
