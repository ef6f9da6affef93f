#pragma once
// Merging a JSON patch into a JSON value.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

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

// Three-way merge of a record's JSON form, for a file that another process changed since `base` was read
// or written: `ours` is this process's record, `theirs` the file now. At the top level each member is
// merged on its own: the side that changed it wins, and when both did, ours does. Arrays changed on both
// sides merge as lists: what ours removed from base goes, what ours added is appended unless theirs has it.
// Other members (objects included) are taken whole, so a record inside is never a mix of both.
template <class Json>
Json merge_json3(const Json& base, const Json& ours, const Json& theirs) {
  if (ours == base) return theirs;
  if (theirs == base || !ours.is_object() || !theirs.is_object()) return ours;
  const Json none;
  const auto member = [&none](const Json& object, const std::string& key) -> const Json& {
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
  };
  Json out = theirs;
  for (auto it = ours.begin(); it != ours.end(); ++it) {
    const Json& b = member(base, it.key());
    const Json& o = it.value();
    const Json& t = member(theirs, it.key());
    if (o == b) continue;
    if (t == b || !o.is_array() || !t.is_array()) {
      out[it.key()] = o;
      continue;
    }
    Json merged = Json::array();
    const auto holds = [](const Json& list, const Json& v) {
      return list.is_array() && std::find(list.begin(), list.end(), v) != list.end();
    };
    for (const auto& v : t)
      if (!holds(b, v) || holds(o, v)) merged.push_back(v);
    for (const auto& v : o)
      if (!holds(b, v) && !holds(merged, v)) merged.push_back(v);
    out[it.key()] = std::move(merged);
  }
  // A member ours removed, and theirs left as it was, goes.
  if (base.is_object()) {
    for (auto it = base.begin(); it != base.end(); ++it) {
      if (!ours.contains(it.key()) && member(theirs, it.key()) == it.value()) out.erase(it.key());
    }
  }
  return out;
}

}  // namespace tarvelin
