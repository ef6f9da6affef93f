/*
 * Wraps each plug-in operation in a lambda that owns its arguments and passes it to
 * run_on_plugin_thread, which runs it at once on the plug-in thread or queues it there as a job.
 * Lookups happen inside the lambda, so plug-in pointers stay on that thread and only copied values
 * come back to the caller.
 */
#include "pluginsystem/plugin_requests.hpp"

#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin::plugins {

// The coroutine holds `to` by reference and starts only when awaited, so the sender slot must
// outlive the await.
asio::awaitable<Result<std::vector<PluginManifest>>> request_plugin_list(const Requests& to) {
  auto op = [](PluginManager& m) { return m.get_plugin_list(); };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

// Strings are taken by value and then moved into the job, which may still run after the caller has
// stopped waiting.
asio::awaitable<Result<PluginState>> request_plugin_state(std::string name, const Requests& to) {
  auto op = [name = std::move(name)](PluginManager& m) {
    const Plugin* p = m.find_plugin(name);
    return p ? PluginState{p->disabled, p->icon_data_url} : PluginState{};
  };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<bool>> request_is_updated(const Requests& to) {
  auto op = [](PluginManager& m) { return m.updated(); };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

// The installation's own Result is the job's value, so a failed installation arrives as a
// successful outer Result holding an error.
asio::awaitable<Result<Result<void>>> request_install_abp(std::string name, std::string package_path,
                                                          const Requests& to) {
  auto op = [name = std::move(name), path = std::move(package_path)](PluginManager& m) {
    return m.install_abp(name, path);
  };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<bool>> request_enable(std::string name, const Requests& to) {
  auto op = [name = std::move(name)](PluginManager& m) { return m.enable_plugin(name); };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<bool>> request_disable(std::string name, const Requests& to) {
  auto op = [name = std::move(name)](PluginManager& m) { return m.disable_plugin(name); };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<bool>> request_remove(std::string name, const Requests& to) {
  auto op = [name = std::move(name)](PluginManager& m) { return m.remove_plugin(name); };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<std::vector<PluginUINode>>> request_settings_ui_nodes(std::string name,
                                                                             const Requests& to) {
  auto op = [name = std::move(name)](PluginManager& m) {
    const Plugin* p = m.find_plugin(name);
    // The nodes are copied on the plug-in thread, so later changes by the script do not reach the
    // caller's list.
    return p ? p->state.settings_ui_nodes : std::vector<PluginUINode>{};
  };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

asio::awaitable<Result<std::string>> request_call_registered_func(std::string name, std::string func_id,
                                                                  std::string payload, const Requests& to) {
  auto op = [name = std::move(name), id = std::move(func_id),
             payload = std::move(payload)](PluginManager& m) {
    const Plugin* p = m.find_plugin(name);
    // Both lookup failures are returned as ordinary text, so the outer Result is still a success;
    // its error is kept for the hand-over.
    if (!p) return std::string("Target plugin not found");
    auto it = p->state.registered_functions.find(id);
    if (it == p->state.registered_functions.end()) return std::string("Target function not found");
    // Its own reference: the call may change the plug-in's maps.
    JsValue fn = it->second;
    return p->call_with_text(fn.get(), payload);
  };
  co_return co_await run_on_plugin_thread(std::move(op), to);
}

}  // namespace tarvelin::plugins
