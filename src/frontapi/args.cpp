/*
 * Parses a command's argument text once and then serves reads by key from the kept object. Reads
 * go through find(), which reports the failures of the whole call, nesting too deep or no JSON
 * object, before it looks for the key. Its callers decide what an absent key means. The stricter
 * readers build on the looser ones: file_to_send() on path(), and path() on text().
 */
#include "frontapi/args.hpp"

#include <sys/stat.h>

#include <utility>

#include "records/json_depth.hpp"

namespace tarvelin::frontapi {

Args::Args(std::string command, std::string_view args_json, ChannelSender channels)
    : command_(std::move(command)), channels_(std::move(channels)) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // it ends like an array or a number, with object_ left empty.
  auto parsed = nlohmann::json::parse(args_json, nullptr, false);
  if (!parsed.is_object()) return;
  // Reads copy values recursively; a tree nested too deeply is refused at every read.
  if (!records::json_depth_within(parsed)) {
    too_deep_ = true;
    return;
  }
  object_ = std::move(parsed);
}

Result<const nlohmann::json*> Args::find(std::string_view key) const {
  if (too_deep_)
    return CoreError::message("the arguments of " + command_ + " have " + records::json_too_deep_text());
  if (!object_) {
    return CoreError::message("command " + command_ + " expected a value for key " + std::string(key) +
                              " but the call sent raw bytes instead of an argument object");
  }
  auto it = object_->find(key);
  // An absent key gives a null pointer, while a JSON null gives a pointer to a null value. The
  // pointer leads into object_ and must not outlive this Args.
  return it == object_->end() ? nullptr : &*it;
}

CoreError Args::missing(std::string_view key) const {
  return CoreError::message("command " + command_ + " missing required key " + std::string(key));
}

CoreError Args::invalid(std::string_view key, const std::string& reason) const {
  return CoreError::message("invalid args `" + std::string(key) + "` for command `" + command_ +
                            "`: " + reason);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return std::move(found).error();
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  auto value = text(key);
  if (!value.ok()) return std::move(value).error();
  return std::optional<std::string>(std::move(*value));
}

Result<std::string> Args::path(std::string_view key) const {
  auto value = text(key);
  // A failed text read skips this test and is returned unchanged with its own error.
  if (value.ok() && value->find('\0') != std::string::npos) return invalid(key, "the path holds a NUL byte");
  return value;
}

Result<std::string> Args::file_to_send(std::string_view key) const {
  auto value = path(key);
  if (!value.ok()) return value;
  struct stat st {};
  // A failed stat or a directory passes. Links are followed, so a link to an empty file is
  // refused.
  if (::stat(value->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    return invalid(key, "the file is empty");
  return value;
}

Result<nlohmann::json> Args::object(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return std::move(found).error();
  if (*found == nullptr) return missing(key);
  if (!(*found)->is_object()) {
    return invalid(
        key, records::invalid_type(records::describe_value(**found), "a JSON object").without_value().text());
  }
  return **found;
}

Result<Channel> Args::channel(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return std::move(found).error();
  if (*found == nullptr) return missing(key);
  auto id = parse_channel_ref(**found);
  if (!id) return invalid(key, channel_error_text(**found));
  // The channel takes its own copy of the sender, so it can be used after this Args is gone.
  return Channel(*id, channels_);
}

}  // namespace tarvelin::frontapi
