#pragma once
// The requests other threads make of the plug-in system, each one job on the plug-in thread: what the
// front-end plug-in commands and the plug-in store's install need.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/globals.hpp"
#include "lib/error.hpp"
#include "lib/set_once.hpp"
#include "records/plugin_records.hpp"

namespace tarvelin::plugins {

using Requests = SetOnce<JobSender>;

struct PluginState {
  bool disabled = true;
  std::string icon_b64;
};

// Each answers the operation's value, or the hand-over's failure text (see run_on_plugin_thread).
asio::awaitable<Result<std::vector<PluginManifest>>> request_plugin_list(
    const Requests& to = PLUGIN_REQUEST_SENDER);
// An unknown name gives {disabled: true, icon_b64: ""}.
asio::awaitable<Result<PluginState>> request_plugin_state(std::string name,
                                                          const Requests& to = PLUGIN_REQUEST_SENDER);
asio::awaitable<Result<bool>> request_is_updated(const Requests& to = PLUGIN_REQUEST_SENDER);
// Installs the package at `package_path` as the plug-in folder `name` (one path component); the outer error
// is the hand-over's, the inner one the installation's. The plug-in runs from the next start.
asio::awaitable<Result<Result<void>>> request_install_abp(std::string name, std::string package_path,
                                                          const Requests& to = PLUGIN_REQUEST_SENDER);
asio::awaitable<Result<bool>> request_enable(std::string name, const Requests& to = PLUGIN_REQUEST_SENDER);
asio::awaitable<Result<bool>> request_disable(std::string name, const Requests& to = PLUGIN_REQUEST_SENDER);
asio::awaitable<Result<bool>> request_remove(std::string name, const Requests& to = PLUGIN_REQUEST_SENDER);
// Empty for an unknown name.
asio::awaitable<Result<std::vector<PluginUINode>>> request_settings_ui_nodes(
    std::string name, const Requests& to = PLUGIN_REQUEST_SENDER);
// Calls the registered function `func_id` of `name` with `payload`; the text is ToString of its result, the
// display text of what it threw, "Target plugin not found" or "Target function not found".
asio::awaitable<Result<std::string>> request_call_registered_func(std::string name, std::string func_id,
                                                                  std::string payload,
                                                                  const Requests& to = PLUGIN_REQUEST_SENDER);

}  // namespace tarvelin::plugins
