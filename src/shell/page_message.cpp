/*
 * Builds the two scripts that carry message texts between page and core as DOM CustomEvents, each
 * with the text in its detail.
 */
#include "shell/page_message.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin {

std::string page_message_script(std::string_view message_json) {
  // Dumping the text as a JSON string quotes it once more: {"a":1} becomes "{\"a\":1}", which the
  // page must parse itself.
  const std::string literal =
      nlohmann::json(std::string(message_json)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent(\"" + std::string(kPageMessageType) +
         "\", {detail: " + literal + "}));";
}

std::string bridge_forward_script() {
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers." +
         std::string(kBridgeHandler) +
         ";\n"
         "  window.addEventListener(\"" +
         std::string(kPagePostType) +
         "\", (e) => {\n"
         "    if (typeof e.detail === \"string\") handler.postMessage(e.detail);\n"
         "  });\n"
         "})();\n";
}

}  // namespace tarvelin
