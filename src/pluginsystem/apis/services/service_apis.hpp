#pragma once
// The API modules that reach the device, the network, the providers and the file system, and what the
// connection needs of the plug-ins (messages from quick apps).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/globals.hpp"
#include "lib/set_once.hpp"
#include "pluginsystem/apis/api_module.hpp"

namespace tarvelin::plugins {

ApiModule device_api();
ApiModule thirdpartyapp_api();
ApiModule interconnect_api();
ApiModule provider_api();
ApiModule network_api();
ApiModule filesystem_api();

// Registers the modules above with the plug-in runtime, once per process; call before the plug-in thread
// starts.
void register_service_api_modules();

// The bounds of one network.fetch: a request that takes longer, or a body that is longer, fails.
struct FetchLimits {
  std::chrono::milliseconds timeout{30000};
  std::uint64_t max_body = 64u << 20;
};
void set_fetch_limits(FetchLimits limits);

// The way to the plug-in thread that providers registered by plug-ins use (PLUGIN_REQUEST_SENDER unless
// set otherwise, as a test rig does); the cell must outlive those providers.
void use_plugin_requests(const SetOnce<JobSender>& requests);
const SetOnce<JobSender>& plugin_requests();

// Calls the listeners "onQAICMessage_" + package of every loaded plug-in with the data as text (invalid
// UTF-8 replaced), on the plug-in thread; a listener that throws is logged. A plug-in system that is not
// running gets nothing.
asio::awaitable<void> deliver_qaic_message(std::string package, std::vector<std::uint8_t> data,
                                           const SetOnce<JobSender>& requests = PLUGIN_REQUEST_SENDER);

}  // namespace tarvelin::plugins
