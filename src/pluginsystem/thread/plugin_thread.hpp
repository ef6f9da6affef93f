#pragma once
// The plug-in thread and the way to it. Every piece of plug-in state lives on that one thread; other threads
// send it a job (PLUGIN_REQUEST_SENDER) and await a one-shot reply. Code already on the plug-in thread (a
// native function called by a plug-in's script) reaches the PluginManager at once through PLUGIN_MANAGER,
// nested inside the job that is running.

#include <asio/awaitable.hpp>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/globals.hpp"
#include "app/job_channel.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/error.hpp"
#include "lib/set_once.hpp"
#include "pluginsystem/manager/plugin_manager.hpp"
#include "tools/thread_slot.hpp"

namespace tarvelin::plugins {

// The identifier of the program's plug-in thread, recorded once by the first plug-in thread.
extern SetOnce<std::thread::id> PLUGIN_THREAD_ID;
// The plug-in thread's manager, lent to the code that runs on it; empty on every other thread.
using PLUGIN_MANAGER = ThreadSlot<PluginManager*>;

// Fills PLUGIN_MANAGER on the calling thread, marks it as a plug-in thread and records PLUGIN_THREAD_ID
// (logging "PLUGIN_THREAD_ID 已设置" when it was recorded already).
void set_plugin_thread_id(PluginManager& manager);
// True on a thread that set_plugin_thread_id has marked.
bool on_plugin_thread();

// Runs `op` with the manager in PLUGIN_MANAGER; "PluginManager TLS not set" when the slot is empty.
template <class F>
auto with_plugin_manager(F&& op) -> Result<std::invoke_result_t<F&, PluginManager&>> {
  PluginManager* manager = nullptr;
  PLUGIN_MANAGER::with([&](PluginManager*& m) { manager = m; });
  if (!manager) return CoreError::message("PluginManager TLS not set");
  if constexpr (std::is_void_v<std::invoke_result_t<F&, PluginManager&>>) {
    op(*manager);
    return {};
  } else {
    return op(*manager);
  }
}

// The body of a plug-in thread: builds the manager, loads `plugin_dir` and serves jobs and timers until every
// sender is gone. Logs "PluginManager init failed: " and ends (dropping the receiver) when loading fails.
void plugin_thread_main(std::string plugin_dir, JobReceiver jobs, PluginHost host = {});

// Runs `op(PluginManager&)` on the plug-in thread and gives its value. On the plug-in thread itself it runs
// at once. Errors: "Plugin system not initialised", "Plugin thread unexpectedly closed", "Plugin thread
// dropped the response", "PluginManager TLS not set". A caller that stops waiting does not stop the job.
template <class F>
auto run_on_plugin_thread(F op, const SetOnce<JobSender>& sender = PLUGIN_REQUEST_SENDER)
    -> asio::awaitable<Result<std::invoke_result_t<F&, PluginManager&>>> {
  using R = std::invoke_result_t<F&, PluginManager&>;
  if (on_plugin_thread()) co_return with_plugin_manager(op);
  const JobSender* tx = sender.get();
  if (!tx) co_return CoreError::message("Plugin system not initialised");
  auto [reply, answer] = async::make_oneshot<R>();
  Job job = [op = std::move(op), reply = std::move(reply)]() mutable {
    auto value = with_plugin_manager(op);
    if (value.ok()) reply.send(std::move(value).value());
  };
  if (!tx->send(std::move(job))) co_return CoreError::message("Plugin thread unexpectedly closed");
  auto got = co_await answer.receive();
  if (!got.ok()) co_return CoreError::message("Plugin thread dropped the response");
  co_return std::move(*got.value);
}

}  // namespace tarvelin::plugins
