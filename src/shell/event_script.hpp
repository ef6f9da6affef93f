#pragma once
// The script that hands one event to the page. The payload travels as data (a JSON string literal that
// the page parses), never as script text.

#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

// The DOM event the page receives; its detail is {name, payload}.
inline constexpr std::string_view kPageEventType = "tarvelin:event";

// A script that dispatches kPageEventType with detail {name, payload} on window. Fails with
// "event payload is not valid JSON" or "event name is not valid UTF-8".
Result<std::string> event_script(std::string_view name, std::string_view payload_json);

}  // namespace tarvelin
