#include "config/config_log.hpp"

#include <spdlog/spdlog.h>

namespace tarvelin {

// Goes to the default logger until the logger gives each target a logger of its own.
void log_config_error(std::string_view message) { spdlog::error("{}", message); }

}  // namespace tarvelin
