#pragma once
// Checks UTF-8 that arrives in pieces: sequences may be split across calls.

#include <cstdint>
#include <span>

namespace tarvelin {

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
