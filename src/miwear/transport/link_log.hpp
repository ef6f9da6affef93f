#pragma once
// Log records of the link code: a level, a target (module path such as "app_lib::miwear::command_pool")
// and the message. A logger registered under the target's name gets the record; otherwise the process's
// default logger does.

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace tarvelin::miwear {

inline void link_log(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  auto logger = spdlog::get(std::string(target));
  (logger ? logger.get() : spdlog::default_logger_raw())->log(level, "{}", message);
}

}  // namespace tarvelin::miwear
