#pragma once
// The `console` of a plug-in context: the usual methods (formatting, counters, timers, groups) written to
// the application log as "[JS Plugin: <name>][<LEVEL>]: <message>", target "app_lib::pluginsystem::console".

#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "pluginsystem/js/js_kit.hpp"

namespace tarvelin::plugins {

class PluginConsoleLogger {
 public:
  explicit PluginConsoleLogger(std::string plugin) : plugin_(std::move(plugin)) {}
  void log(std::string_view message) const;
  void info(std::string_view message) const;
  void warn(std::string_view message) const;
  void error(std::string_view message) const;
  // Written at the error level, so that it passes the log filter like the errors do.
  void debug(std::string_view message) const;

 private:
  std::string plugin_;
};

// Builds the console for `plugin` and defines it as the global `console` (writable, configurable, not
// enumerable). Failure: the engine's text; the plug-in then has no console.
Result<void> install_console(const JsKit& kit, const std::string& plugin);

}  // namespace tarvelin::plugins
