/*
 * Turns a command's answer into JSON text or an error and passes it to the responder once. An
 * empty respond_ is the mark of "already answered": answer and the destructor test it, and deliver
 * clears it.
 */
#include "frontapi/once_responder.hpp"

#include <exception>
#include <utility>

#include "logger/log.hpp"

namespace tarvelin::frontapi {

OnceResponder::OnceResponder(std::string command, InvokeResponder respond)
    : command_(std::move(command)), respond_(std::move(respond)) {}

// The exchange empties the source, so its destructor stays silent.
OnceResponder::OnceResponder(OnceResponder&& other) noexcept
    : command_(std::move(other.command_)), respond_(std::exchange(other.respond_, nullptr)) {}

OnceResponder::~OnceResponder() {
  if (respond_) deliver(CoreError::message(command_ + " ended without an answer"));
}

void OnceResponder::answer(Answer answer) {
  if (!respond_) {
    TLOG_ERROR("app_lib::frontapi", "{} tried to answer twice; the second answer is dropped", command_);
    return;
  }
  if (!answer.ok()) return deliver(std::move(answer).error());
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8.
    text = answer->dump();
  } catch (const nlohmann::json::exception& e) {
    return deliver(
        CoreError::message("the answer of " + command_ + " cannot be written as JSON: " + e.what()));
  }
  deliver(std::move(text));
}

void OnceResponder::deliver(Result<std::string> result) noexcept {
  // Emptied before the call, so a throwing responder is not called again by the destructor.
  // Callers must have checked that respond_ is set.
  InvokeResponder respond = std::exchange(respond_, nullptr);
  try {
    respond(std::move(result));
  } catch (const std::exception& e) {
    TLOG_ERROR("app_lib::frontapi", "answering {} failed: {}", command_, e.what());
  } catch (...) {
    TLOG_ERROR("app_lib::frontapi", "answering {} failed", command_);
  }
}

}  // namespace tarvelin::frontapi
