// The plug-in thread: a registered function called from the front-end dispatcher and answered (target: under
// 1 ms a round trip), and 1000 timers of one plug-in firing on the one plug-in thread.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app_paths.hpp"
#include "config/config_store.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/dispatcher.hpp"
#include "lib/async/runtime.hpp"
#include "pluginsystem/plugin_requests.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin {
namespace {

// A temporary home folder holding one plug-in named bench, with a plug-in thread serving it.
// config keeps using cell, so cell must stay declared before it: members are initialised in
// declaration order.
struct Bed {
  std::filesystem::path home;
  SetOnce<std::filesystem::path> cell{"CONFIG_PATH"};
  ConfigStore config{cell};
  SetOnce<JobSender> requests{"PLUGIN_REQUEST_SENDER"};
  std::thread thread;

  explicit Bed(const std::string& script) {
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable buffer rather
    // than a constant string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvelin-bench-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    auto paths = AppPaths::from_env_map({{"HOME", home.string()}});
    (void)config.load(paths);
    auto dir = home / "plugins" / "bench";
    std::filesystem::create_directories(dir);
    // These streams are temporaries, closed at the end of their statements, so the plug-in's files
    // are complete before the thread that is given this folder starts.
    std::ofstream(dir / "manifest.json")
        << R"({"name":"bench","icon":"icon.png","version":"1","description":"","author":"","website":"",)"
           R"("entry":"main.js","api_level":1,"permissions":["native","ui"],"additional_files":[]})";
    std::ofstream(dir / "icon.png") << "PNG";
    std::ofstream(dir / "main.js") << script;
    auto [tx, rx] = job_channel();
    requests.set(std::move(tx));
    // The lambda is mutable because the receiver is moved out of its capture. The folder path is
    // copied in, while config is reached through this, so a Bed must stay at one address.
    thread = std::thread([d = (home / "plugins").string(), rx = std::move(rx), this]() mutable {
      plugins::plugin_thread_main(d, std::move(rx), plugins::PluginHost{&config, nullptr});
    });
  }
  ~Bed() {
    thread.detach();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(home, ec);
  }
};

void BM_RegisteredFunctionRoundTrip(benchmark::State& state) {
  Bed bed(
      "const id = Tarvelin.native.regNativeFun((p) => p.length);"
      "Tarvelin.ui.updatePluginSettingsUI(JSON.stringify([{node_id: 'n', visibility: true, disabled: false,"
      " content: {type: 'Input', value: {text: '', callback_fun_id: id}}}]));");
  auto nodes = async::block_on(plugins::request_settings_ui_nodes("bench", bed.requests));
  // The script puts the registered function's id into its settings page, and that is how the
  // benchmark learns it. std::get throws if the node holds something other than the alternative at
  // index 3.
  const auto& input = std::get<3>(nodes->at(0).content.value);
  auto dispatcher = frontapi::Dispatcher::create(
      frontapi::command_table(),
      frontapi::CommandContext{.config = &bed.config, .channels = nullptr, .plugin_requests = &bed.requests});
  const std::string args =
      R"({"name":"bench","funcId":")" + input.callback_fun_id + R"(","payload":"hello"})";
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    // The callback refers to this local, so the iteration must not end before the answer has
    // arrived.
    bool done = false;
    dispatcher->dispatch("plugsys_call_registered_func", args, [&](Result<std::string> answer) {
      benchmark::DoNotOptimize(answer);
      // Setting the flag and notifying under the mutex means the waiter cannot go on until the
      // callback has released it. The predicate below covers an answer that comes before the wait
      // begins.
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_RegisteredFunctionRoundTrip)->Unit(benchmark::kMicrosecond);

// The delays are i % 10, so 100 timers fall on each value from 0 to 9 ms. A measured round
// therefore includes those delays and the polling calls, not just the cost of firing.
void BM_ThousandTimers(benchmark::State& state) {
  Bed bed(
      "globalThis.fired = 0;"
      "globalThis.arm = () => { fired = 0; for (let i = 0; i < 1000; i++) setTimeout(() => { fired++; }, i % "
      "10); };"
      "globalThis.count = Tarvelin.native.regNativeFun(() => fired);"
      "globalThis.start = Tarvelin.native.regNativeFun(() => { arm(); return count; });");
  // "start" answers the id of "count"; the two are told apart by calling each once.
  std::string count_id;
  // The ids are collected by a job on the plug-in thread, where the manager lives, and come back
  // as copied strings.
  auto fns = async::block_on(plugins::run_on_plugin_thread(
      [](plugins::PluginManager& m) {
        std::vector<std::string> ids;
        for (const auto& [id, fn] : m.find_plugin("bench")->state.registered_functions) ids.push_back(id);
        return ids;
      },
      bed.requests));
  std::string start;
  for (const auto& id : *fns) {
    auto r = async::block_on(plugins::request_call_registered_func("bench", id, "", bed.requests));
    // rfind with position 0 is a prefix test. Calling start returns an id with this prefix, while
    // calling count returns a number, so the order in which the ids are tried does not matter.
    if (r.ok() && r->rfind("TarvelinPluginNativeFunctionJSBinding_", 0) == 0) {
      start = id;
      count_id = *r;
    }
  }
  // The probe above armed one round; let it drain before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto _ : state) {
    (void)async::block_on(plugins::request_call_registered_func("bench", start, "", bed.requests));
    // Polls until the script's counter reads exactly 1000. Since arming resets it to 0, a timer
    // left from an earlier round would be counted too, so a round has to finish before the next
    // starts.
    for (;;) {
      auto fired =
          async::block_on(plugins::request_call_registered_func("bench", count_id, "", bed.requests));
      if (fired.ok() && *fired == "1000") break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandTimers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelin
