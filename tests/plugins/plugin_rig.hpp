/*
 * Tests write plug-in folders with add, launch the thread with start, and then send it work
 * through run, eval or the request functions that take requests(). Folders and settings meant for
 * loading must be in place before start. The sender cell links both sides: start fills it, each
 * request reads it, and stop destroys it so that the thread can end and be joined. The thread
 * works on the rig's own config store and shell through plain pointers, so it must end before they
 * do.
 */
#pragma once
// A plug-in thread of its own for a test: a temporary home with config.json, fixture plug-in folders, a fake
// shell that records the front-end events, and requests through a sender cell of the rig's own.

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_shell.hpp"
#include "config/config_store.hpp"
#include "core/helpers_temp_dir.hpp"
#include "lib/async/runtime.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin::testing {

// An aggregate that tests fill with positional braces, so the field order is part of its use.
struct FixturePlugin {
  std::string name;
  std::string script;
  std::vector<std::string> permissions = {};
  std::string folder = {};  // the manifest's name when empty
  // When false, icon.png is not written although the manifest still names it.
  bool icon = true;
};

class PluginRig {
 public:
  // HOME comes from a map instead of the process environment, which keeps the config inside the
  // temporary folder.
  PluginRig()
      : paths_(*AppPaths::from_env_map({{"HOME", home_.path().string()}})),
        shell_(std::make_unique<FakeShell>(paths_)) {
    if (!config_.load(paths_).ok()) throw std::runtime_error("config load failed");
    config_.update([&](AppConfig& c) { c.plugin_dir = plugin_dir().string(); });
  }
  PluginRig(const PluginRig&) = delete;
  PluginRig& operator=(const PluginRig&) = delete;
  // Joining here comes before any member is destroyed. Destroying a std::thread that is still
  // joinable would end the process.
  ~PluginRig() { stop(); }

  std::filesystem::path plugin_dir() const { return home_.path() / "plugins"; }
  ConfigStore& config() { return config_; }
  FakeShell& shell() { return *shell_; }
  const SetOnce<JobSender>& requests() const { return *requests_; }

  void add(const FixturePlugin& p) {
    auto dir = plugin_dir() / (p.folder.empty() ? p.name : p.folder);
    std::filesystem::create_directories(dir);
    nlohmann::json manifest = {{"name", p.name},
                               {"icon", "icon.png"},
                               {"version", "1.2.3"},
                               {"description", "fixture"},
                               {"author", "tests"},
                               {"website", ""},
                               {"entry", "main.js"},
                               {"api_level", 1},
                               {"permissions", p.permissions},
                               {"additional_files", nlohmann::json::array()}};
    // Each temporary stream closes at the end of its statement, so the file is complete when add
    // returns.
    std::ofstream(dir / "manifest.json") << manifest.dump();
    if (p.icon) std::ofstream(dir / "icon.png") << "PNG";
    std::ofstream(dir / "main.js") << p.script;
  }

  // Meant to be called once per rig, since the cell is set only once. The sender is moved into it,
  // leaving no copy here that would keep the channel open.
  void start() {
    auto [tx, rx] = job_channel();
    requests_->set(std::move(tx));
    plugins::PluginHost host{&config_, [shell = shell_.get()]() -> Shell* { return shell; }, 1000};
    thread_ =
        std::thread([dir = plugin_dir().string(), rx = std::move(rx), host = std::move(host)]() mutable {
          plugins::plugin_thread_main(dir, std::move(rx), std::move(host));
        });
  }

  // Ends the thread: the rig's sender is the only one.
  void stop() {
    // After this the cell is gone, so requests, run and eval must not be used any more. A second
    // stop does nothing.
    requests_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Blocks the caller until the job is answered.
  template <class F>
  auto run(F op) {
    return async::block_on(plugins::run_on_plugin_thread(std::move(op), *requests_));
  }

  // ToString of `code` evaluated in the plug-in's context, or the display text of what it threw.
  std::string eval(const std::string& plugin, const std::string& code) {
    // Each failure has its own text, so a test can compare one string: no such plug-in or no
    // context, an exception, or a request that failed.
    auto r = run([plugin, code](plugins::PluginManager& m) -> std::string {
      plugins::Plugin* p = m.find_plugin(plugin);
      if (!p || !p->kit) return "<no plugin>";
      auto v = p->kit->evaluate(code, "test:eval");
      if (!v.ok()) return "threw " + v.error().plain_text();
      // The conversion can throw as well, for example on a Symbol.
      auto s = plugins::js_to_string(p->kit->context(), v->get());
      return s.ok() ? *s : "threw " + s.error().plain_text();
    });
    return r.ok() ? *r : "request failed: " + r.error().plain_text();
  }

 private:
  // Declared first because paths_ is built from it; it is also destroyed last.
  TempDir home_;
  AppPaths paths_;
  SetOnce<std::filesystem::path> path_cell_{"CONFIG_PATH"};
  ConfigStore config_{path_cell_};
  std::unique_ptr<FakeShell> shell_;
  // Held by pointer so that stop can destroy the cell together with the sender in it.
  std::unique_ptr<SetOnce<JobSender>> requests_ =
      std::make_unique<SetOnce<JobSender>>("PLUGIN_REQUEST_SENDER");
  std::thread thread_;
};

}  // namespace tarvelin::testing
