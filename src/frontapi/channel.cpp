/*
 * Converts between channel references and callback ids, and turns messages into compact JSON for a
 * sender. The sender for the running program looks up the shell for each message, so it can be
 * created before a shell exists.
 */
#include "frontapi/channel.hpp"

#include <charconv>

#include "app/events.hpp"

namespace tarvelin::frontapi {

Result<void> Channel::send(const nlohmann::ordered_json& message) const {
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8; the catch turns this into an error
    // result.
    text = message.dump();
  } catch (const nlohmann::json::exception& e) {
    return CoreError::library(e.what()).context("channel message cannot be written as JSON");
  }
  return sender_(id_, text);
}

std::optional<std::uint32_t> parse_channel_ref(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  const char* first = text.data() + kChannelPrefix.size();
  const char* last = text.data() + text.size();
  std::uint32_t id = 0;
  // The whole rest of the text must be digits that fit 32 bits: "__CHANNEL__:42" gives 42, while
  // "__CHANNEL__:", "__CHANNEL__:42x" and "__CHANNEL__:4294967296" give none.
  auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last) return std::nullopt;
  return id;
}

std::string channel_ref(std::uint32_t id) { return std::string(kChannelPrefix) + std::to_string(id); }

std::string channel_error_text(const nlohmann::json& value) {
  std::string shown;
  try {
    shown = value.dump();
  } catch (const nlohmann::json::exception&) {
    shown = "(not valid UTF-8)";
  }
  return "invalid channel value `" + shown + "`, expected a string in the `" + std::string(kChannelPrefix) +
         "ID` format";
}

ChannelSender shell_channel_sender() {
  return [](std::uint32_t id, const std::string& message_json) -> Result<void> {
    Shell* shell = current_shell();
    if (!shell) return no_app_handle();
    return shell->deliver_channel(id, message_json);
  };
}

}  // namespace tarvelin::frontapi
