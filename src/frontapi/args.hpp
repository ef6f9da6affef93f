#pragma once
// Reading a command's arguments by key. The call's argument text should be a JSON object; anything else
// counts as raw bytes, which every read then refuses. Errors name the command and the key and never quote
// the value, since arguments carry passwords, keys and tokens:
//   command <cmd> missing required key <key>
//   invalid args `<key>` for command `<cmd>`: <reason>
//   command <cmd> expected a value for key <key> but the call sent raw bytes instead of an argument object

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "frontapi/channel.hpp"
#include "lib/error.hpp"
#include "records/record.hpp"

namespace tarvelin::frontapi {

class Args {
 public:
  Args(std::string command, std::string_view args_json, ChannelSender channels);

  [[nodiscard]] const std::string& command() const { return command_; }

  // A value of any type with a JSON codec: std::string (text), std::uint32_t (u32), std::size_t (usize),
  // a declared record (as an object, or as an array of its fields in order).
  template <class T>
  Result<T> read(std::string_view key) const {
    auto found = find(key);
    if (!found.ok()) return std::move(found).error();
    if (*found == nullptr) return missing(key);
    records::JsonValueReader<nlohmann::json> reader(**found);
    auto value = records::JsonCodec<T>::read(reader);
    if (!value.ok()) return invalid(key, value.error().without_value().text());
    return std::move(value).value();
  }

  Result<std::string> text(std::string_view key) const { return read<std::string>(key); }
  // A file-system path: text without a NUL byte (the system would cut it there and reach another file).
  Result<std::string> path(std::string_view key) const;
  // A path to a file whose bytes go to the watch: as path(), and a regular file there must not be empty.
  // A path that names nothing is left to the transfer, which reports it.
  Result<std::string> file_to_send(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const { return read<std::uint32_t>(key); }
  Result<std::size_t> usize(std::string_view key) const { return read<std::size_t>(key); }
  // Absent and null both give none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Any JSON object.
  Result<nlohmann::json> object(std::string_view key) const;
  // A progress channel: a reference as channel.hpp describes it.
  Result<Channel> channel(std::string_view key) const;

 private:
  // The value under key; null when the key is absent; an error when the call sent raw bytes.
  Result<const nlohmann::json*> find(std::string_view key) const;
  [[nodiscard]] CoreError missing(std::string_view key) const;
  [[nodiscard]] CoreError invalid(std::string_view key, const std::string& reason) const;

  std::string command_;
  std::optional<nlohmann::json> object_;  // none when the call sent raw bytes
  bool too_deep_ = false;
  ChannelSender channels_;
};

}  // namespace tarvelin::frontapi

// Declares `var` from an argument read, or ends the enclosing body (or, CO_, coroutine body) with its
// error. For bodies whose arguments are read one after the other, the first failure ending the command.
#define FRONTAPI_ARG(var, expr)                               \
  auto var##_read = (expr);                                   \
  if (!var##_read.ok()) return std::move(var##_read).error(); \
  auto var = std::move(var##_read).value()
#define FRONTAPI_CO_ARG(var, expr)                               \
  auto var##_read = (expr);                                      \
  if (!var##_read.ok()) co_return std::move(var##_read).error(); \
  auto var = std::move(var##_read).value()
