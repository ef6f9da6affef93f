#pragma once
// Small text helpers: the cloud reply marker and case-insensitive matching.

#include <string>
#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kStartMarker = "&&&START&&&";

// The text after a leading "&&&START&&&" (removed once); any other text unchanged.
std::string_view strip_start_marker(std::string_view text);

// The full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// Whether the lower-cased text contains the lower-cased query; the empty query is in every text.
bool contains_ignore_case(std::string_view text, std::string_view query);

}  // namespace tarvelin
