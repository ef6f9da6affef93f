/*
 * Turns the textual forms of a UUID into 16 bytes and back. `parse` picks the form by length
 * alone, checks what surrounds the digits, and leaves the digits and hyphens to `read_digits`.
 */
#include "tools/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tools/hex.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Positions in the 36-character form, with the earlier hyphens counted in.
constexpr std::array<size_t, 4> kHyphenAt = {8, 13, 18, 23};

// Reads 32 digits, skipping the hyphens of the hyphenated form; `offset` is where `body` starts in the input.
Result<Uuid> read_digits(std::string_view body, bool hyphenated, size_t offset) {
  // `body` must hold no more than 32 digits, or the index into `bytes` would run past its end; the
  // lengths chosen in `parse` ensure this.
  Uuid out;
  size_t nibble = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    const bool hyphen_place =
        hyphenated && std::find(kHyphenAt.begin(), kHyphenAt.end(), i) != kHyphenAt.end();
    if (hyphen_place) {
      if (c != '-') return CoreError::message(fmt::format("invalid character `{}` at {}", c, offset + i));
      continue;
    }
    // With '0' as the high digit, the pair's value is that of the single digit `c`.
    auto v = hex_pair_value('0', c);
    if (!v) return CoreError::message(fmt::format("invalid character `{}` at {}", c, offset + i));
    auto& b = out.bytes[nibble / 2];
    // The first digit of a byte fills its high half and the second is added below: "a7" gives A0,
    // then A7.
    b = static_cast<std::uint8_t>(nibble % 2 == 0 ? *v << 4 : b | *v);
    ++nibble;
  }
  return out;
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return read_digits(text, false, 0);
    case 36:
      return read_digits(text, true, 0);
    case 38:
      if (text.front() != '{') return CoreError::message(fmt::format("invalid character `{}` at 0", text[0]));
      if (text.back() != '}')
        return CoreError::message(fmt::format("invalid character `{}` at 37", text[37]));
      return read_digits(text.substr(1, 36), true, 1);
    case 45:
      // The prefix is compared exactly, so an upper-case "URN:UUID:" is refused. The 45 characters
      // are its 9 and the 36 of the hyphenated form.
      if (text.substr(0, kUrnPrefix.size()) != kUrnPrefix) {
        return CoreError::message("invalid prefix: expected `urn:uuid:`");
      }
      return read_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return CoreError::message(
          fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

std::string Uuid::to_string() const {
  std::string hex = hex_encode(bytes);
  // Inserting in ascending order makes the positions right, since each counts the hyphens before
  // it: 13 is 8 digits, one hyphen and 4 digits.
  for (size_t at : kHyphenAt) hex.insert(at, 1, '-');
  return hex;
}

bool Uuid::is_nil() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool uuid_contains_short_id(const Uuid& uuid, std::string_view short_id, bool first_group_only) {
  std::string text = uuid.to_string();
  std::string_view haystack = text;
  if (first_group_only) haystack = haystack.substr(0, haystack.find('-'));
  return haystack.find(short_id) != std::string_view::npos;
}

}  // namespace tarvelin
