#pragma once
// Reader of JSON5 text into a JSON value, for files people edit by hand.
//
// Beyond JSON: comments (// and /* */), trailing commas, object keys as identifiers, strings in single
// quotes, line continuations and the further escapes (\x41, \v, \0, \' ...) in strings, hexadecimal
// numbers, numbers with a leading or trailing decimal point or a plus sign, Infinity and NaN, and the
// Unicode spaces as whitespace. Integers that fit 64 bits stay integers; others become floating point.
// A key given twice in one object fails, as records read from the value would refuse it.
// Errors read "<what> at line L column C", at the character that is wrong (column in characters from 1).

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin::records {

Result<nlohmann::json> parse_json5(std::string_view text);

}  // namespace tarvelin::records
