#pragma once
// Bytes to and from hexadecimal text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin {

// Two hexadecimal digits (either case) as one byte; any other character fails with
// "invalid digit found in string".
Result<std::uint8_t> hex_pair_value(char high, char low);

// Hexadecimal text to bytes. Fails with "Hex string has an odd length" or with the text of the first bad
// pair; on failure nothing is returned. The empty text gives no bytes.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Each byte as two lower-case digits, in order, without separators.
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace tarvelin
