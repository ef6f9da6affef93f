/*
 * Turns UUID text into sixteen bytes and back. Parsing picks a form by length and framing, strips
 * the framing and hyphens, and ends in the 32-digit parser, which alone converts digits. Only
 * after every form has failed is the text scanned again to word a reason, so accepted input never
 * pays for diagnostics.
 */
#include "records/uuid.hpp"

#include <fmt/format.h>

#include <optional>

namespace tarvelin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of digits become bytes in text order, high digit first: "a3" gives 10 << 4 | 3 = 163.
std::optional<Uuid> parse_simple(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  Uuid::Bytes out{};
  for (size_t i = 0; i < 16; ++i) {
    int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return Uuid(out);
}

// Checks only the length and the four separators; a hyphen anywhere else is copied into the digits
// and rejected by parse_simple.
std::optional<Uuid> parse_hyphenated(std::string_view s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) digits += s[i];
  }
  return parse_simple(digits);
}

bool starts_with_urn(std::string_view s) { return s.substr(0, 9) == "urn:uuid:"; }

// Length in bytes of the UTF-8 sequence that starts with c (1 for stray bytes).
size_t utf8_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Works out why a text that is not a UUID failed, in the wording of the common UUID parser.
std::string failure_reason(std::string_view input) {
  std::string_view body = input;
  // Added to positions in body so that messages count from 1 in the whole input, prefix included.
  size_t offset = 0;
  bool simple = false;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
  } else if (starts_with_urn(input)) {
    body = input.substr(9);
    offset = 9;
  } else {
    simple = true;
  }
  size_t hyphens = 0;
  size_t bounds[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < body.size();) {
    auto c = static_cast<unsigned char>(body[i]);
    size_t len = utf8_length(c);
    // Reports the whole multi-byte character, since quoting its first byte alone would put broken
    // UTF-8 in the message.
    if (c >= 0x80) {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "
          "`{}` "
          "at {}",
          body.substr(i, len), i + offset + 1);
    }
    if (c == '-') {
      // Later hyphens are counted but not stored, which keeps the write inside bounds.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(static_cast<char>(c)) < 0) {
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "
          "`{}` "
          "at {}",
          static_cast<char>(c), i + offset + 1);
    }
    i += len;
  }
  // Unhyphenated text in braces or after the URN prefix skips this and is reported as one group of
  // five.
  if (hyphens == 0 && simple) {
    return fmt::format("invalid length: expected length 32 for simple format, found {}", input.size());
  }
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  constexpr size_t kStarts[5] = {0, 9, 14, 19, 24};
  constexpr size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < 4; ++g) {
    // Groups are checked left to right, so kStarts[g] is the real start of group g. With hyphens
    // at 8 and 12, group 1 should end at 13 and is reported as 12 - 9 = 3 long.
    if (bounds[g] != kStarts[g + 1] - 1) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                         bounds[g] - kStarts[g]);
    }
  }
  return fmt::format("invalid group length in group 4: expected 12, found {}", input.size() - kStarts[4]);
}

}  // namespace

std::variant<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Uuid> parsed;
  if (text.size() == 32) {
    parsed = parse_simple(text);
  } else if (text.size() == 36) {
    parsed = parse_hyphenated(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    parsed = parse_hyphenated(text.substr(1, 36));
  } else if (text.size() == 45 && starts_with_urn(text)) {
    parsed = parse_hyphenated(text.substr(9));
  }
  if (parsed) return *parsed;
  return failure_reason(text);
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens precede bytes 4, 6, 8 and 10, giving 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace tarvelin
