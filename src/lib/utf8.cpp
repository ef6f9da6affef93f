/*
 * Finds where UTF-8 sequences begin and end, with one set of lead-byte rules for whole texts and
 * for text that arrives in pieces. The whole-text functions walk with `utf8_step`, whose length is
 * at least 1, so their loops end even on broken input. The validator keeps its place in a sequence
 * between calls.
 */
#include "lib/utf8.hpp"

#include <cstring>

namespace tarvelin {
namespace {

// What a lead byte asks of the bytes after it; continuation 0 means the byte cannot start a sequence.
// The ranges of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  int continuation;
  std::uint8_t lo, hi;
};

constexpr Lead lead_of(std::uint8_t c) noexcept {
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  // Has to come before the E1 to EF test, which would otherwise let in ED A0 to ED BF, the
  // surrogates.
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

// `at` must lie inside the text. A byte that does not fit is left for the next step: E2 82 41
// gives length 2, not valid, and 41 is then read by itself.
Utf8Step utf8_step(std::string_view s, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = byte(at);
  if (c < 0x80) return {1, true};
  const Lead lead = lead_of(c);
  if (lead.continuation == 0) return {1, false};
  std::size_t n = 1;
  while (n <= static_cast<std::size_t>(lead.continuation) && at + n < s.size()) {
    const std::uint8_t cc = byte(at + n);
    const bool fits = n == 1 ? (cc >= lead.lo && cc <= lead.hi) : (cc >= 0x80 && cc <= 0xBF);
    if (!fits) break;
    ++n;
  }
  return {n, n == static_cast<std::size_t>(lead.continuation) + 1};
}

std::size_t first_invalid_utf8(std::string_view s) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < s.size()) {
    // Most texts are ASCII: take eight such bytes at a time.
    if (s.size() - i >= 8) {
      std::uint64_t chunk;
      // memcpy allows a read at any alignment, and byte order does not matter because the mask is
      // the same for each byte.
      std::memcpy(&chunk, s.data() + i, 8);
      if ((chunk & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const Utf8Step step = utf8_step(s, i);
    if (!step.valid) return i;
    i += step.length;
  }
  return std::string_view::npos;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Step step = utf8_step(s, i);
    if (step.valid) {
      out.append(s.substr(i, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True means only that no error was found yet: E2 82 returns true with one byte pending, and AC in
// the next call completes it. A failure is permanent.
bool Utf8Validator::feed(std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t c : bytes) {
    if (!ok_) return false;
    if (pending_ > 0) {
      if (c < lo_ || c > hi_) {
        ok_ = false;
        return false;
      }
      // Only the byte right after the lead can have a narrowed range.
      lo_ = 0x80;
      hi_ = 0xBF;
      --pending_;
      continue;
    }
    if (c < 0x80) continue;
    const Lead lead = lead_of(c);
    if (lead.continuation == 0) {
      ok_ = false;
    } else {
      pending_ = lead.continuation;
      lo_ = lead.lo;
      hi_ = lead.hi;
    }
  }
  return ok_;
}

}  // namespace tarvelin
