/*
 * Turns the argument text of dialog|open into typed options, stopping at the first value of a
 * wrong type. open_dialog_options() first settles which JSON object holds the options, then reads
 * the fields from it; absent or null fields keep the defaults of OpenDialogOptions.
 */
#include <nlohmann/json.hpp>

#include "shell/plugin_commands.hpp"

namespace tarvelin::bridge {

namespace {

using nlohmann::json;

CoreError bad_option(std::string_view key, std::string_view expected) {
  return CoreError::message("invalid args `options." + std::string(key) +
                            "` for command dialog|open: expected " + std::string(expected));
}

Result<std::vector<FileFilter>> read_filters(const json& value) {
  if (!value.is_array()) return bad_option("filters", "a list of {name, extensions}");
  std::vector<FileFilter> out;
  for (const auto& f : value) {
    // Non-objects get a default iterator, because find() on an array or string would not give a
    // usable member. The test below looks at is_object() first, so that iterator is never
    // compared.
    auto name = f.is_object() ? f.find("name") : json::const_iterator();
    auto exts = f.is_object() ? f.find("extensions") : json::const_iterator();
    if (!f.is_object() || name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array()) {
      return bad_option("filters", "a list of {name, extensions}");
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& e : *exts) {
      // One bad extension rejects the whole list; filters read so far are dropped.
      if (!e.is_string()) return bad_option("filters", "extensions as strings");
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

Result<OpenDialogOptions> open_dialog_options(const std::string& args_json) {
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !(args.is_object() || args.is_null())) {
    return CoreError::message("invalid args for command dialog|open: not a JSON object");
  }
  const json empty = json::object();
  // Points at the object to read: the arguments, or an empty object when they are null. Both
  // outlive the readers below, which go through this pointer.
  const json* o = args.is_object() ? &args : &empty;
  if (auto it = o->find("options"); it != o->end() && !it->is_null()) {
    if (!it->is_object())
      return CoreError::message("invalid args `options` for command dialog|open: expected an object");
    // A nested object replaces the outer one entirely: with {"title": "A", "options": {"multiple":
    // true}} the title is not read.
    o = &*it;
  }
  OpenDialogOptions out;
  // Leaves the target untouched when the key is absent or null, so success does not mean a value
  // was set.
  auto text = [&](const char* key, std::string& into) -> Result<void> {
    auto it = o->find(key);
    if (it == o->end() || it->is_null()) return {};
    if (!it->is_string()) return bad_option(key, "a string");
    into = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& into) -> Result<void> {
    auto it = o->find(key);
    if (it == o->end() || it->is_null()) return {};
    if (!it->is_boolean()) return bad_option(key, "true or false");
    into = it->get<bool>();
    return {};
  };
  if (auto r = text("title", out.title); !r.ok()) return std::move(r).error();
  if (auto r = text("defaultPath", out.default_path); !r.ok()) return std::move(r).error();
  if (auto r = flag("multiple", out.multiple); !r.ok()) return std::move(r).error();
  if (auto r = flag("directory", out.directory); !r.ok()) return std::move(r).error();
  if (auto it = o->find("filters"); it != o->end() && !it->is_null()) {
    auto filters = read_filters(*it);
    if (!filters.ok()) return std::move(filters).error();
    out.filters = std::move(*filters);
  }
  return out;
}

}  // namespace tarvelin::bridge
