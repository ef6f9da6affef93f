#pragma once
// How deeply a JSON value nests, measured without recursion, so text from outside can be refused before
// code that walks it recursively (copies, dumps, rewrites) runs out of stack.

#include <cstddef>
#include <string>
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

}  // namespace tarvelin::records
