#pragma once
// The configuration store's error log lines.

#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kConfigLogTarget = "app_lib::config";

// Writes one error-level line for the configuration store.
void log_config_error(std::string_view message);

}  // namespace tarvelin
