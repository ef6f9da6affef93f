#pragma once
// How deeply a JSON value nests, measured without recursion, so text from outside can be refused before
// code that walks it recursively (copies, dumps, rewrites) runs out of stack.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::records {

// The deepest nesting any outside value may have; the strict reader stops at the same depth.
inline constexpr std::size_t kMaxJsonDepth = 128;

// "nesting deeper than 128 levels"
inline std::string json_too_deep_text() {
  return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Whether `value` nests at most `limit` arrays and objects deep (a scalar is depth 0). Stops as soon as the
// limit is passed; uses heap memory only.
template <class Json>
bool json_depth_within(const Json& value, std::size_t limit = kMaxJsonDepth) {
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return false;
    for (const auto& item : *v) todo.emplace_back(&item, depth + 1);
  }
  return true;
}

// The same for JSON text, judged from its brackets outside strings, before any tree is built: a deep value
// must not even be parsed into an ordered object, whose growth copies its members recursively. The text need
// not be valid JSON.
inline bool json_text_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace tarvelin::records
