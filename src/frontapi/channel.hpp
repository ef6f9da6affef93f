#pragma once
// Progress channels: an argument naming a callback of the front end, on which a command sends any number
// of JSON messages, in order, while it runs. The front end writes the reference as kChannelPrefix followed
// by the callback's decimal id.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/error.hpp"
#include "records/record.hpp"

namespace tarvelin::frontapi {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Delivers one message (compact JSON text) to the callback with that id. Any thread.
using ChannelSender = std::function<Result<void>(std::uint32_t id, const std::string& message_json)>;

class Channel {
 public:
  Channel(std::uint32_t id, ChannelSender sender) : id_(id), sender_(std::move(sender)) {}

  [[nodiscard]] std::uint32_t id() const { return id_; }
  // Fails when the message cannot be written as JSON or the sender refuses it.
  Result<void> send(const nlohmann::ordered_json& message) const;
  template <class T>
  Result<void> send_record(const T& record) const {
    return send(records::to_json_value(record));
  }

 private:
  std::uint32_t id_;
  ChannelSender sender_;
};

// The id of a channel reference (kChannelPrefix and 1 to 10 decimal digits that fit 32 bits), or none.
std::optional<std::uint32_t> parse_channel_ref(const nlohmann::json& value);
std::string channel_ref(std::uint32_t id);
// The reason given for a value that is not a channel reference; it quotes the value.
std::string channel_error_text(const nlohmann::json& value);

// The program's sender: the message goes to the running shell, which hands it to the page that owns the
// channel.
ChannelSender shell_channel_sender();

}  // namespace tarvelin::frontapi
