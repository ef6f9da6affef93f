/*
 * Connects scripts with the quick apps on the connected device, in both directions. Script calls
 * are checked on the plug-in thread, then a coroutine fetches the connected device and does the
 * work while that thread waits in wait_for. Incoming messages go the other way:
 * deliver_qaic_message hands a job to the plug-in thread, where call_listeners runs the matching
 * listeners. Because both directions use that one thread, a message waits until a blocking script
 * call has ended.
 */
#include <string>
#include <vector>

#include "lib/utf8.hpp"
#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"
#include "miwear/device/thirdpartyapp/app_service.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/apis/services/service_support.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kEventTarget = "app_lib::pluginsystem::apis::event";

// The outcome of an asynchronous function as the script sees it: the failure's display text.
NativeResult settle(const ApiCall& call, const Result<void>& done) {
  if (!done.ok()) return CoreError::message(done.error().plain_text());
  return call.undefined();
}

// Holds the parsed arguments by value, so they can be moved into the coroutine.
struct LaunchArgs {
  AppInfo app;
  std::string page;
};

// Everything is parsed before the device is touched, so a malformed appInfo fails even when no
// device is connected.
Result<LaunchArgs> launch_args(const ApiCall& call) {
  auto args = two_texts(call, "launchQA args[0] appInfo missing", "launchQA args[1] pageName missing");
  if (!args.ok()) return std::move(args).error();
  auto app = record_from<AppInfo>(args->first);
  if (!app.ok()) return std::move(app).error();
  return LaunchArgs{std::move(*app), std::move(args->second)};
}

// Takes its arguments by value: the coroutine frame then owns them, and the launch can refer to
// them until it ends.
asio::awaitable<Result<void>> launch(LaunchArgs args) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // `device` holds a pointer inside a Result, hence the two dereferences; it stays in the frame
  // while the launch is awaited.
  co_return co_await miwear::launch_quick_app(**device, args.app, args.page);
}

NativeResult launch_qa(ApiCall& call) {
  auto args = launch_args(call);
  if (!args.ok()) return args.error();
  return settle(call, wait_for(launch(std::move(*args))));
}

asio::awaitable<Result<std::vector<AppInfo>>> app_list() {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  co_return co_await miwear::list_quick_apps(**device);
}

NativeResult get_app_list(ApiCall& call) {
  auto apps = wait_for(app_list());
  if (!apps.ok()) return CoreError::message(apps.error().plain_text());
  // The script receives the list as one JSON text and has to parse it.
  return call.string(records::write_json(*apps));
}

asio::awaitable<Result<void>> send_message(std::string package, std::string data) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // The script names only the package; the fingerprint that completes the identity comes from the
  // device's known apps, so a package missing there cannot be addressed.
  auto app = (*device)->known_apps().find(package);
  if (!app) co_return CoreError::message("AppInfo not found for " + package);
  // The text's bytes become the payload unchanged, without a terminator or a length added here.
  const pb::WatchPacket packet =
      miwear::quickapp::make_message(miwear::quickapp::make_identity(app->package_name, app->fingerprint),
                                     pb::Bytes(data.begin(), data.end()));
  // The script's promise settles only after the acknowledged send has ended, so a failure there
  // reaches the script.
  co_return co_await (*device)->send_acknowledged(packet);
}

NativeResult send_qaic_message(ApiCall& call) {
  auto args =
      two_texts(call, "sendQAICMessage args[0] pkgName missing", "sendQAICMessage args[1] data missing");
  if (!args.ok()) return args.error();
  return settle(call, wait_for(send_message(std::move(args->first), std::move(args->second))));
}

// Calls every loaded plug-in's listener `name` with the text; a listener that throws is logged.
void call_listeners(PluginManager& m, const std::string& name, const std::string& text) {
  // Pairs a listener with the plug-in whose context must run it; the JsValue is a reference of its
  // own.
  struct Target {
    const Plugin* plugin;
    JsValue listener;
  };
  // Listeners are gathered before the first one runs, because a listener may register or remove
  // listeners, and that would disturb a loop over the live maps.
  std::vector<Target> targets;
  for (const auto& [plugin_name, plugin] : m.plugins()) {
    for (const auto& [listener_name, fn] : plugin->state.event_listeners) {
      if (listener_name == name) targets.push_back({plugin.get(), fn});
    }
  }
  for (const auto& t : targets) {
    // Checked just before each call, since without a kit there is no context in which to create
    // the argument.
    if (!t.plugin->kit) continue;
    JsValue arg = t.plugin->kit->string(text);
    JSCValue* raw = arg.get();
    // A failure is logged and the loop goes on, so one throwing listener does not keep the message
    // from the others.
    if (auto r = t.plugin->call(t.listener.get(), std::span<JSCValue* const>(&raw, 1)); !r.ok()) {
      TLOG_ERROR(kEventTarget, "event callback error: {}", r.error().plain_text());
    }
  }
}

}  // namespace

asio::awaitable<void> deliver_qaic_message(std::string package, std::vector<std::uint8_t> data,
                                           const SetOnce<JobSender>& requests) {
  // For the package com.example.app the listener name is onQAICMessage_com.example.app;
  // call_listeners compares it exactly, case included.
  std::string name = "onQAICMessage_" + package;
  std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  // The job owns both texts, as it runs on another thread after they were built here.
  auto deliver = [name = std::move(name), text = std::move(text)](PluginManager& m) {
    call_listeners(m, name, text);
    return true;
  };
  auto delivered = co_await run_on_plugin_thread(std::move(deliver), requests);
  (void)delivered;  // nobody reads the outcome: a plug-in system that is gone simply gets nothing
}

ApiModule thirdpartyapp_api() {
  return {"thirdpartyapp",
          {
              {"launchQA", 2, NativeKind::kPromise, launch_qa},
              {"getThirdPartyAppList", 0, NativeKind::kPromise, get_app_list},
          }};
}

ApiModule interconnect_api() {
  return {"interconnect", {{"sendQAICMessage", 2, NativeKind::kPromise, send_qaic_message}}};
}

}  // namespace tarvelin::plugins
