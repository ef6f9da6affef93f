#pragma once
// Table checks for records read from JSON text and from a parsed value.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <string>
#include <string_view>

#include "records/record.hpp"

namespace tarvelin::records7_test {

// The compact JSON of what was read, or the error text.
template <class T>
std::string from_text(std::string_view text) {
  auto r = records::read_json<T>(text);
  return r.ok() ? records::write_json(*r) : r.error().plain_text();
}

// The same from the value nlohmann parses the text to (keys kept in their order).
template <class T>
std::string from_value(std::string_view text) {
  auto r = records::read_json_value<T>(nlohmann::ordered_json::parse(text));
  return r.ok() ? records::write_json(*r) : r.error().plain_text();
}

inline std::string without_position(const std::string& text) {
  return std::regex_replace(text, std::regex(" at line \\d+ column \\d+$"), "");
}

// kSameWithoutPosition: the value reader gives the text reader's result without its position.
// kTextOnly: the case cannot be put as a parsed value (a key given twice).
inline constexpr const char* kSameWithoutPosition = nullptr;
inline constexpr const char* kTextOnly = "";

struct ReadCase {
  const char* input;
  const char* text_result;  // compact JSON of the record, or the error text with its position
  const char* value_result = kSameWithoutPosition;
};

template <class T>
void expect_reads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    EXPECT_EQ(from_text<T>(c.input), c.text_result) << "text: " << c.input;
    if (c.value_result == kSameWithoutPosition) {
      EXPECT_EQ(from_value<T>(c.input), without_position(c.text_result)) << "value: " << c.input;
    } else if (c.value_result != std::string_view(kTextOnly)) {
      EXPECT_EQ(from_value<T>(c.input), c.value_result) << "value: " << c.input;
    }
  }
}

}  // namespace tarvelin::records7_test
