#pragma once
// Merging a JSON patch into a JSON value.

#include <nlohmann/json.hpp>

namespace tarvelin {

// Objects merge key by key, recursively; in every other case (arrays, strings, numbers, booleans, null,
// or an object meeting a non-object) the target becomes a copy of the patch.
template <class Json>
void merge_json_value(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto found = target.find(it.key());
    if (found != target.end()) {
      merge_json_value(*found, it.value());
    } else {
      target[it.key()] = it.value();
    }
  }
}

}  // namespace tarvelin
