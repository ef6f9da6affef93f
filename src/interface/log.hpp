#pragma once
// Log calls of the interface modules, each with its module path as target. The one place to switch over to
// the program logger's target-aware calls.

#include <spdlog/spdlog.h>

#include <string_view>
#include <utility>

namespace tarvelin::interface_log {

inline constexpr std::string_view kCli = "app_lib::interface::cli";
inline constexpr std::string_view kDeepLink = "app_lib::interface::deeplink";
inline constexpr std::string_view kMenu = "app_lib::interface::macmenu";

template <class... Args>
void log(spdlog::level::level_enum level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  if (!spdlog::default_logger_raw()->should_log(level)) return;
  spdlog::log(level, "[{}] {}", target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarvelin::interface_log
