/*
 * Runs the start-up sequence that fills the process-wide cells, leaving at the first step whose
 * error is fatal to it. A failed community system, plug-in store or BLE build instead adds a
 * warning to a local list, and start-up goes on. Order matters: the logger and the default plug-in
 * directory both read APP_HANDLE, so that cell is set before any step runs.
 */
#include "app/setup_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "app/startup_output.hpp"
#include "logger/log.hpp"
#include "logger/logger.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib";

// Flushes by hand because abort need not flush open streams.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

Result<void> start_plugin_system(const SetupSteps& steps) {
  std::string dir = steps.plugin_dir();
  auto [sender, receiver] = job_channel();
  try {
    // The receiver is move-only, so it is moved into the closure; the lambda is mutable so that
    // its body can move the directory and receiver on into main.
    std::thread([main = steps.plugin_thread_main, dir = std::move(dir), rx = std::move(receiver)]() mutable {
      // An exception leaving the thread body would terminate the whole process; a logged one ends
      // only this thread.
      try {
        main(std::move(dir), std::move(rx));
      } catch (const std::exception& e) {
        TLOG_ERROR(kTarget, "plugin thread ended: {}", e.what());
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  // Published only after the thread has started, so a requester that finds the sender has a thread
  // behind it.
  if (!PLUGIN_REQUEST_SENDER.set(std::move(sender))) {
    return CoreError::message("Plugin system already initialised");
  }
  return {};
}

// When building the BLE plug-in throws (no usable adapter) the warning is queued and no Bluetooth plug-in
// is added; failing to add one ends the set-up.
Result<void> add_bluetooth_plugins(Shell& shell, const SetupSteps& steps,
                                   std::vector<PendingDialog>& dialogs) {
  ShellPlugin ble;
  try {
    ble = steps.build_ble_plugin();
  } catch (const std::exception& e) {
    TLOG_WARN(kTarget, "Failed to build blec plugin: {}", e.what());
    dialogs.push_back(ble_failed_dialog());
    return {};
  } catch (...) {
    dialogs.push_back(ble_failed_dialog());
    return {};
  }
  TRY_VOID(ble.install(shell));
  auto spp = steps.add_spp_plugin(shell);
  if (!spp.ok()) return std::move(spp).error();
  if (*spp == nullptr) fatal("state of btclassic-spp (BtclassicSpp) was never registered");
  SPP_PLUGIN.set(*spp);
  return {};
}

void show_dialogs(Shell& shell, std::vector<PendingDialog> dialogs) {
  for (auto& d : dialogs) {
    // Each job owns its dialog's text, since the vector is gone once this function returns. The
    // shell is held by reference and must outlive the queued jobs.
    shell.post_to_main([&shell, d = std::move(d)] { shell.show_message_dialog(d.title, d.message, d.kind); });
  }
}

}  // namespace

PendingDialog community_failed_dialog(const std::string& error) {
  // clang-format off
  std::string message = "Tarvelin的官方源初始化失败，这可能是您的网络问题导致的。请在设置中更换官方源CDN，然后重启程序再试。错误信息：";
  // clang-format on
  return {"官方源初始化失败", message + error, DialogKind::Warning};
}

PendingDialog plugin_store_failed_dialog(const std::string& error) {
  return {"插件仓库初始化失败", error, DialogKind::Warning};
}

PendingDialog ble_failed_dialog() {
  return {"BLEC 初始化失败", "未检测到支持 Bluetooth 4.0+ 的适配器，相关蓝牙功能将无法正常工作。",
          DialogKind::Warning};
}

Result<void> init_app_logger() {
  auto handle = app_handle();
  if (!handle.ok()) return std::move(handle).error();
  auto paths = (*handle)->paths();
  if (!paths.ok()) return CoreError::message("无法获取日志目录");
  return init_logger(paths->log_dir);
}

Result<void> setup_app(Shell& shell, const SetupSteps& steps, const MenuEventHandler& on_menu_event) {
  // A second call stops here, before any step can be repeated.
  if (!APP_HANDLE.set(&shell)) return CoreError::message("APP_HANDLE 已初始化");
  std::vector<PendingDialog> dialogs;

  // The callback keeps its own copy of on_menu_event, because menu items are chosen after this
  // function has returned.
  TRY_VOID(steps.build_menu(shell, [&shell, on_menu_event](std::string id) { on_menu_event(shell, id); }));

  print_line("Initializing logger...");
  TRY_VOID(init_app_logger());

  print_line("Initializing configuration system...");
  TRY_VOID(steps.load_config(shell));

  print_line("Initializing account store...");
  TRY_VOID(steps.init_accounts(shell));

  print_line("Initializing plugin system...");
  TRY_VOID(start_plugin_system(steps));

  print_line("Initializing deep link...");
  TRY_VOID(steps.listen_deep_links(shell));

  print_line("Initializing account manager...");
  steps.init_account_providers();

  print_line("Initializing community system...");
  // The error is not returned: its plain text is appended to the dialog message and the next step
  // runs.
  if (auto r = steps.init_community(); !r.ok())
    dialogs.push_back(community_failed_dialog(r.error().plain_text()));

  print_line("Initializing plugin store...");
  if (auto r = steps.init_plugin_store(); !r.ok()) {
    dialogs.push_back(plugin_store_failed_dialog(r.error().plain_text()));
  }

  print_line("Initializing blec plugin...");
  TRY_VOID(add_bluetooth_plugins(shell, steps, dialogs));

  // Up to three warnings arrive here, in the order community, plug-in store, BLE. With the default
  // steps the first two succeed and the BLE builder throws, so one dialog is posted.
  show_dialogs(shell, std::move(dialogs));
  return {};
}

}  // namespace tarvelin
