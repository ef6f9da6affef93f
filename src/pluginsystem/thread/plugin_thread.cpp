#include "pluginsystem/thread/plugin_thread.hpp"

#include <jsc/jsc.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "logger/log.hpp"
#include "pluginsystem/timers/plugin_timers.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kTarget = "app_lib::pluginsystem";

thread_local bool tls_plugin_thread = false;

// The engine's time limit is one process-wide option that takes effect for contexts made after it is set.
void set_entry_time_limit(unsigned ms) {
  static std::once_flag once;
  std::call_once(once, [ms] {
    if (!jsc_options_set_uint("watchdog", ms)) {
      TLOG_WARN(kTarget, "the engine refused its time limit; a plug-in that loops blocks the plug-in thread");
    }
  });
}

// Serves jobs and timer fires in the order they became due, until every sender is gone.
void serve(PluginManager& manager, JobReceiver& jobs) {
  for (;;) {
    auto next = manager.timers().next_due();
    // Waits are capped so that a far timer does not hand the clock an overflowing deadline.
    auto cap = JobClock::now() + std::chrono::hours(24);
    auto deadline = next && *next < cap ? *next : cap;
    std::optional<Job> job;
    switch (jobs.recv_before(deadline, job)) {
      case JobReceiver::Wait::kJob:
        (*job)();
        break;
      case JobReceiver::Wait::kClosed:
        return;
      case JobReceiver::Wait::kDeadline:
        if (auto fire = manager.timers().pop_due(JobClock::now())) fire_timer(manager, *fire);
        break;
    }
  }
}

}  // namespace

SetOnce<std::thread::id> PLUGIN_THREAD_ID("PLUGIN_THREAD_ID");

bool on_plugin_thread() { return tls_plugin_thread; }

void set_plugin_thread_id(PluginManager& manager) {
  PLUGIN_MANAGER::put(&manager);
  tls_plugin_thread = true;
  if (!PLUGIN_THREAD_ID.set(std::this_thread::get_id())) TLOG_ERROR(kTarget, "PLUGIN_THREAD_ID 已设置");
}

void plugin_thread_main(std::string plugin_dir, JobReceiver jobs, PluginHost host) {
  set_entry_time_limit(host.entry_time_limit_ms);
  PluginManager manager(std::move(host));
  set_plugin_thread_id(manager);
  if (auto r = manager.load_all(plugin_dir); !r.ok()) {
    TLOG_ERROR(kTarget, "PluginManager init failed: {}", r.error().plain_text());
    PLUGIN_MANAGER::put(nullptr);
    return;
  }
  serve(manager, jobs);
  PLUGIN_MANAGER::put(nullptr);
}

}  // namespace tarvelin::plugins
