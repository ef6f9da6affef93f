#pragma once
// UTF-8 checks shared by the readers, the error texts and file-type detection.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvelin {

// One step over the bytes at `at`: a whole valid sequence (valid, its length), or the maximal invalid
// subpart that Unicode says to replace by one U+FFFD (not valid, its length, at least 1).
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view s, std::size_t at) noexcept;

// Index of the first byte that starts no valid sequence, or npos when the whole text is valid.
std::size_t first_invalid_utf8(std::string_view s) noexcept;
inline bool valid_utf8(std::string_view s) noexcept { return first_invalid_utf8(s) == std::string_view::npos; }

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (callers pass scalar values only).
void append_utf8(std::string& out, char32_t cp);

// Checks UTF-8 that arrives in pieces: sequences may be split across calls.
class Utf8Validator {
 public:
  // Takes the next piece; false once the text so far cannot be valid UTF-8.
  bool feed(std::span<const std::uint8_t> bytes) noexcept;
  // Whether everything fed is valid UTF-8 and no sequence is left unfinished.
  [[nodiscard]] bool valid_at_end() const noexcept { return ok_ && pending_ == 0; }

 private:
  bool ok_ = true;
  int pending_ = 0;                     // continuation bytes still expected
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
};

}  // namespace tarvelin
