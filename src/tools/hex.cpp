/*
 * Converts bytes to hexadecimal text and back; decoding goes pair by pair through one digit table,
 * and the first bad pair ends it with that pair's error.
 */
#include "tools/hex.hpp"

#include <optional>

namespace tarvelin {
namespace {

// Letters continue after 9: 'c' is 2 past 'a', so it gives 12.
constexpr std::optional<std::uint8_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

Result<std::uint8_t> hex_pair_value(char high, char low) {
  auto h = digit_value(high);
  auto l = digit_value(low);
  if (!h || !l) return CoreError::message("invalid digit found in string");
  // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
  return static_cast<std::uint8_t>(*h << 4 | *l);
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Checked first, so text[i + 1] in the loop is always in range.
  if (text.size() % 2 != 0) return CoreError::message("Hex string has an odd length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // Works on bytes, so a multi-byte character is simply an invalid digit.
  for (size_t i = 0; i < text.size(); i += 2) {
    auto byte = hex_pair_value(text[i], text[i + 1]);
    if (!byte) return std::move(byte).error();
    out.push_back(*byte);
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first, as hex_pair_value expects: 0x3a becomes "3", then "a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace tarvelin
