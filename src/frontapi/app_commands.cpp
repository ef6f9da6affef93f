/*
 * Serves the front end's requests to read or patch the configuration, log a line, read the build
 * stamp, record a paired device and exit. Configuration work goes through the ConfigStore of the
 * call's context, and arguments are read before anything is changed, so a bad one has no effect.
 */
#include "frontapi/app_commands.hpp"

#include <algorithm>
#include <optional>

#include "app/cleanup.hpp"
#include "frontapi/build_info.hpp"
#include "frontapi/device_answer.hpp"
#include "logger/log.hpp"

namespace tarvelin::frontapi {
namespace {

constexpr const char* kTarget = "app_lib::frontapi";
constexpr std::uint16_t kNewDeviceMtu = 800;

// The match is exact and case-sensitive: "warn" gives Warn, "WARN" gives none. On none,
// frontend_log_command writes nothing but still answers null.
std::optional<log::Level> front_end_level(const std::string& level) {
  if (level == "info") return log::Level::Info;
  if (level == "warn") return log::Level::Warn;
  if (level == "error") return log::Level::Error;
  return std::nullopt;
}

}  // namespace

Answer app_get_config_command(CommandCall& call) { return config_answer(call.ctx.config->snapshot()); }

Answer app_write_config_command(CommandCall& call) {
  FRONTAPI_ARG(patch, call.args.object("patch"));
  auto updated = call.ctx.config->apply_patch(patch);
  if (!updated.ok()) return std::move(updated).error();
  return config_answer(*updated);
}

Answer frontend_log_command(CommandCall& call) {
  FRONTAPI_ARG(level, call.args.text("level"));
  FRONTAPI_ARG(message, call.args.text("message"));
  if (auto found = front_end_level(level)) TLOG_AT(*found, kTarget, "[FrontEnd] {}", message);
  return nullptr;
}

Answer get_build_info_command(CommandCall&) {
  const BuildStamp& stamp = build_stamp();
  return nlohmann::ordered_json{{"GIT_COMMIT_HASH", stamp.git_commit_hash},
                                {"BUILD_TIME", stamp.build_time},
                                {"BUILD_USER", stamp.build_user},
                                {"VERSION", stamp.version}};
}

// Fields not set here keep the defaults of MiWearState.
MiWearState new_device_record(std::string name, std::string addr, std::string authkey) {
  MiWearState state;
  state.name = std::move(name);
  state.addr = std::move(addr);
  state.authkey = std::move(authkey);
  state.network_mtu = kNewDeviceMtu;
  return state;
}

Answer add_new_device_command(CommandCall& call) {
  FRONTAPI_ARG(name, call.args.text("name"));
  FRONTAPI_ARG(addr, call.args.text("addr"));
  FRONTAPI_ARG(authkey, call.args.text("authkey"));
  // Only name is moved; addr and authkey are copied because the lambda below still needs them.
  MiWearState prepared = new_device_record(std::move(name), addr, authkey);
  // The search and the change share one update call, so both see the same configuration. Devices
  // are matched by addr alone: a known one keeps its name and MTU and the name just sent is
  // dropped. Should several records share the addr, only the first gets the key.
  call.ctx.config->update([&](AppConfig& config) {
    auto& paired = config.paired_devices;
    auto known =
        std::find_if(paired.begin(), paired.end(), [&](const MiWearState& d) { return d.addr == addr; });
    if (known != paired.end()) {
      known->authkey = authkey;
    } else {
      paired.push_back(prepared);
    }
  });
  return nullptr;
}

// The co_return makes this a coroutine, so the process ends when the task is run, not when the
// function is called.
asio::awaitable<Answer> cleanup_before_exit_command(CommandCall&) {
  TLOG_INFO(kTarget, "Cleaning up before exit...");
  end_process(0);
  co_return nullptr;  // not reached
}

}  // namespace tarvelin::frontapi
