/*
 * Searches the text from `to_string` for a short id, or just the part before the first hyphen.
 */
#include "tools/uuid_match.hpp"

#include <string>

namespace tarvelin {

bool uuid_contains_short_id(const Uuid& uuid, std::string_view short_id, bool first_group_only) {
  std::string text = uuid.to_string();
  std::string_view haystack = text;
  if (first_group_only) haystack = haystack.substr(0, haystack.find('-'));
  return haystack.find(short_id) != std::string_view::npos;
}

}  // namespace tarvelin
