#include "shell/event_script.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin {

Result<std::string> event_script(std::string_view name, std::string_view payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return CoreError::message("event payload is not valid JSON");
  std::string detail;
  std::string literal;
  try {
    detail = nlohmann::json{{"name", std::string(name)}, {"payload", std::move(payload)}}.dump();
    // ASCII only, so the literal cannot end early or hold a line terminator in any engine.
    literal = nlohmann::json(detail).dump(-1, ' ', true);
  } catch (const nlohmann::json::exception&) {
    return CoreError::message("event name is not valid UTF-8");
  }
  return "window.dispatchEvent(new CustomEvent(\"" + std::string(kPageEventType) +
         "\", {detail: JSON.parse(" + literal + ")}));";
}

}  // namespace tarvelin
