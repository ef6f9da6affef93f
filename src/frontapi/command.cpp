/*
 * Builds commands that only answer with an error saying they are not available yet. The body is
 * made in the requested kind, because Command::kind() is derived from the body held.
 */
#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

std::string not_available_text(std::string_view name) { return std::string(name) + " is not available yet"; }

Command not_available(std::string name, CommandKind kind) {
  if (kind == CommandKind::kSync) {
    return sync_command(std::move(name), [](CommandCall& call) -> Answer {
      return CoreError::message(not_available_text(call.args.command()));
    });
  }
  return async_command(std::move(name), [](CommandCall& call) -> asio::awaitable<Answer> {
    co_return CoreError::message(not_available_text(call.args.command()));
  });
}

}  // namespace tarvelin::frontapi
