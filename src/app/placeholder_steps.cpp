/*
 * Supplies callables that let start-up run before the real subsystems exist. Each factory only
 * returns a closure, so logging, answering or failing happens when the step or hook is called, not
 * while the bindings are put together.
 */
#include "app/placeholder_steps.hpp"

#include <stdexcept>

#include "logger/log.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib";

void log_missing(const std::string& part) { TLOG_INFO(kTarget, "{} is not available yet", part); }

}  // namespace

std::function<Result<void>(Shell&)> placeholder_shell_step(std::string part) {
  // The closure owns its copy of the name, because it is called long after the factory has
  // returned.
  return [part = std::move(part)](Shell&) -> Result<void> {
    log_missing(part);
    return {};
  };
}

std::function<Result<void>()> placeholder_step(std::string part) {
  return [part = std::move(part)]() -> Result<void> {
    log_missing(part);
    return {};
  };
}

std::function<void()> placeholder_void_step(std::string part) {
  return [part = std::move(part)] { log_missing(part); };
}

std::function<Result<void>(Shell&, MenuItemCallback)> placeholder_menu() {
  return [](Shell&, MenuItemCallback) -> Result<void> {
    log_missing("application menu");
    return {};
  };
}

std::function<std::string()> placeholder_plugin_dir() {
  return [] {
    // Looked up at call time: setup_app sets APP_HANDLE before it asks for the directory. A data
    // directory of "/data" gives "/data/plugins"; an error from either lookup falls through to the
    // relative path.
    if (auto h = app_handle(); h.ok()) {
      if (auto p = (*h)->paths(); p.ok()) return p->data_dir.string() + "/plugins";
    }
    return std::string("./data/plugins");
  };
}

std::function<void(std::string, JobReceiver)> placeholder_plugin_thread() {
  // Returning at once would destroy the receiver and make later sends return false, so the loop
  // stays until recv comes back empty.
  return [](std::string, JobReceiver jobs) {
    log_missing("plugin system");
    while (auto job = jobs.recv()) (*job)();
  };
}

std::function<ShellPlugin()> placeholder_ble_builder() {
  return []() -> ShellPlugin {
    log_missing("blec plugin");
    // The return type has no room for an error, so throwing is how a builder reports failure;
    // add_bluetooth_plugins catches it, queues a warning and lets set-up succeed.
    throw std::runtime_error("no usable Bluetooth adapter");
  };
}

std::function<Result<BtclassicSpp*>(Shell&)> placeholder_spp_plugin() {
  return [](Shell&) -> Result<BtclassicSpp*> {
    log_missing("btclassic-spp plugin");
    return CoreError::message("btclassic-spp plugin is not available yet");
  };
}

InvokeHandler placeholder_invoke_handler() {
  return [](const std::string& command, const std::string&, InvokeResponder respond) {
    respond(CoreError::message("Command " + command + " is not available yet"));
  };
}

MenuEventHandler placeholder_menu_handler() {
  return [](Shell&, const std::string& id) {
    TLOG_INFO(kTarget, "menu item {} chosen; menu events are not available yet", id);
  };
}

std::function<ShellContext()> placeholder_context() {
  return [] { return default_shell_context(); };
}

}  // namespace tarvelin
