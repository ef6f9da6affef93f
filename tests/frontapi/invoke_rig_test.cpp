// Drives build/tarvelin-invoke as a child process over its JSON-line protocol, in a temporary home.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers_temp_dir.hpp"
#include "device_rig.hpp"

extern char** environ;

namespace tarvelin::frontapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Gives an empty string when the file is missing or empty; callers then fail on their content
// checks.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct RigRun {
  // Stays -1 when the child did not exit by itself, for example after the kill at the deadline, so
  // a comparison with 0 fails.
  int exit_code = -1;
  std::vector<Json> lines;  // standard output, one JSON value per line (discarded when not JSON)
  std::string err;
};

// Each test has its own temporary home, and run() may be called several times in it: configuration
// and plugin files stay for the next child, while in, out and err are written anew.
class InvokeRig : public ::testing::Test {
 protected:
  std::filesystem::path xdg(const char* name) const { return home_ / name; }

  // Runs the rig with the requests as its whole input; kills it after 30 s.
  RigRun run(const std::vector<std::string>& requests) {
    // The whole input is on disk, and the stream closed, before the child starts. The child
    // therefore reaches the end of its input without the test feeding a pipe, and neither side can
    // block on the other.
    std::ofstream(home_ / "in") << [&] {
      std::string all;
      for (const auto& r : requests) all += r + "\n";
      return all;
    }();
    std::vector<std::string> env = test::rig_environment(home_.path());
    // Holds pointers into the strings of env, so env must stay unchanged until execve has run. The
    // closing null pointer is how execve finds the end of the list.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TARVELIN_BINARY_DIR "/tarvelin-invoke";
    char* argv[] = {program.data(), nullptr};
    // Built before the fork so that the child needs no allocation: if other threads exist at the
    // fork, the child may use only async-signal-safe calls until it executes the new program.
    const std::string in = (home_ / "in").string(), out = (home_ / "out").string(),
                      err = (home_ / "err").string();

    const pid_t pid = ::fork();
    // The child never returns into the test code. When execve fails, _exit ends it with 127 and
    // skips the exit handlers and stream buffers inherited from the test process.
    if (pid == 0) {
      ::dup2(::open(in.c_str(), O_RDONLY), 0);
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    RigRun r;
    int status = 0;
    // The steady clock keeps the limit at 30 s even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG the call returns 0 while the child still runs, so this polls about every 2 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      // SIGKILL cannot be caught, so the blocking waitpid after it comes back and also reaps the
      // child, leaving no zombie behind.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "tarvelin-invoke did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // WEXITSTATUS has a meaning only for a normal exit, so WIFEXITED is asked first.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream lines(read_file(out));
    // With exceptions turned off a bad line becomes a discarded value. It stays in the list, so
    // stray output still shows up in line counts and in is_object() checks.
    for (std::string line; std::getline(lines, line);) r.lines.push_back(Json::parse(line, nullptr, false));
    r.err = read_file(err);
    return r;
  }

  // The answer lines by their id's JSON text; an id answered twice fails the test.
  static std::map<std::string, Json> answers(const RigRun& r) {
    // Keys are dumped ids, so the types stay apart: the number 1 is found under 1, the string
    // "connect" under its name with the quotes, and a null id under null.
    std::map<std::string, Json> by_id;
    for (const auto& line : r.lines) {
      // Lines without an id are passed over here but still count in r.lines.
      if (!line.is_object() || !line.contains("id")) continue;
      // emplace keeps the first line and returns false for a repeated id, which is what turns a
      // second answer into a failure.
      EXPECT_TRUE(by_id.emplace(line["id"].dump(), line).second) << "answered twice: " << line.dump();
    }
    return by_id;
  }

  ::tarvelin::testing::TempDir home_;
};

TEST_F(InvokeRig, RunsTheDispatcherOverJsonLinesWithTheConfigurationOfTheHome) {
  const auto config_dir = xdg("config") / "tarvelin";
  std::filesystem::create_directories(config_dir);
  std::ofstream(config_dir / "config.json") << R"({"auto_install": false, "current_device": {"name": "Band 9",
      "addr": "AA:BB:CC:DD:EE:01", "authkey": "k", "sec_keys": {"enc_key": [201], "dec_key": [202],
      "enc_nonce": [203], "dec_nonce": [204]}}})";

  // Requests 3 and 4 depend on their order: app_write_config and app_get_config are sync commands,
  // so request 4 must already see the delay of 12. The same holds for account_add before
  // account_get.
  RigRun r = run({
      R"({"id": 1, "cmd": "get_build_info", "args": {}})",
      R"({"id": 2, "cmd": "app_get_config"})",
      R"({"id": 3, "cmd": "app_write_config", "args": {"patch": {"fragments_send_delay": 12}}})",
      R"({"id": 4, "cmd": "app_get_config", "args": {}})",
      R"({"id": "connect", "cmd": "plugsys_get_list", "args": {}})",
      R"({"id": 6, "cmd": "miwear_install_watchface", "args": {"filePath": "/x", "onProgress": {"__channel": 3}}})",
      R"({"id": 7, "cmd": "no_such_command", "args": {}})",
      R"({"id": 8, "cmd": "app_write_config", "args": {"patch": {"connect_type": "USB"}}})",
      R"(not json)",
      R"({"id": 10})",
      R"({"id": 11, "cmd": "account_add", "args": {"name": "bandbbs", "account": ["7", "ann", "", {}]}})",
      R"({"id": 12, "cmd": "account_get", "args": {"name": "bandbbs"}})",
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& line : r.lines) ASSERT_TRUE(line.is_object()) << "standard output holds more than lines";

  auto a = answers(r);
  // Twelve requests, twelve ids: ten numbers, "connect", and null for the line that is not JSON.
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a["1"]["ok"]["VERSION"], "1.0.0");
  EXPECT_EQ(a["2"]["ok"]["auto_install"], false);
  // The config.json written above names no plugin_dir, so this is a default derived from the data
  // directory.
  EXPECT_EQ(a["2"]["ok"]["plugin_dir"], (xdg("data") / "tarvelin" / "plugins").string());
  EXPECT_EQ(a["2"]["ok"]["current_device"]["name"], "Band 9");
  // The keys are held back from the front end but must not be lost: request 3 saves the
  // configuration, and the file is checked further down for enc_key [201].
  EXPECT_FALSE(a["2"]["ok"]["current_device"].contains("sec_keys"));
  EXPECT_EQ(a["3"]["ok"]["fragments_send_delay"], 12);
  EXPECT_EQ(a["4"]["ok"]["fragments_send_delay"], 12);
  EXPECT_EQ(a["\"connect\""]["ok"], Json::array());
  // Both arguments are accepted, so the call gets as far as looking for a device. Requests here
  // write a channel as an object with "__channel".
  EXPECT_EQ(a["6"]["error"], "No devices are connected");
  EXPECT_EQ(a["7"]["error"], "command no_such_command not found");
  EXPECT_THAT(a["8"]["error"].get<std::string>(), StartsWith("invalid config patch: "));
  EXPECT_EQ(a["null"]["error"], "invalid request: the line is not a JSON object");
  // This line is valid JSON, so its id is kept although the request is refused.
  EXPECT_EQ(a["10"]["error"], "invalid request: \"cmd\" must be a string");
  EXPECT_EQ(a["11"]["ok"], nullptr);
  EXPECT_EQ(a["12"]["ok"], Json::parse(R"([{"id": "7", "username": "ann", "avatar": "", "data": {}}])"));
  EXPECT_THAT(read_file(config_dir / "account.json"), HasSubstr("\"ann\""));

  Json saved = Json::parse(read_file(config_dir / "config.json"));
  EXPECT_EQ(saved["fragments_send_delay"], 12);
  // The refused patch of request 8 must leave no trace: the saved value is SPP, not USB.
  EXPECT_EQ(saved["connect_type"], "SPP");
  EXPECT_EQ(saved["current_device"]["sec_keys"]["enc_key"], Json({201}));
  EXPECT_THAT(r.err, HasSubstr("Initializing configuration system..."));
}

TEST_F(InvokeRig, HostileRequestsAreAnsweredAndTheRigKeepsServing) {
  std::filesystem::create_directories(home_ / "files");
  const std::string empty = (home_ / "files" / "empty.bin").string();
  std::ofstream(empty).flush();
  // Nesting this deep can exhaust the stack of a recursive reader, so the rig has to refuse the
  // line and go on serving.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // dump() writes the NUL as an escape, so the request stays one valid line and the path gets its
  // NUL only when the rig parses it.
  const std::string nul_path =
      Json((home_ / "files" / "face.bin").string() + std::string(1, '\0') + "x").dump();
  // The first two requests put the deep value in the arguments and in the id. The third nests 127
  // arrays and is accepted; the brackets inside its text, even after an escaped quote, must not
  // count as nesting.
  RigRun deep_run = run({
      R"({"id": 1, "cmd": "get_build_info", "args": {"deep": )" + deep + "}}",
      R"({"id": )" + deep + R"(, "cmd": "get_build_info"})",
      R"({"id": 2, "cmd": "get_build_info", "args": {"fine": )" + std::string(127, '[') +
          std::string(127, ']') + R"(, "text": "[[[[ ]]]] \" [[[["}})",
  });
  ASSERT_EQ(deep_run.exit_code, 0) << deep_run.err;
  // Both refusals carry a null id, even the one whose line names id 1.
  const Json refused = Json::parse(
      R"({"id": null, "error": "invalid request: the request has nesting deeper than 128 levels"})");
  ASSERT_EQ(deep_run.lines.size(), 3u);
  // answers() would report the two null ids as one id answered twice, so the lines are counted
  // directly.
  EXPECT_EQ(std::count(deep_run.lines.begin(), deep_run.lines.end(), refused), 2);
  const auto fine = std::find_if(deep_run.lines.begin(), deep_run.lines.end(),
                                 [](const Json& l) { return l.value("id", Json()) == 2; });
  ASSERT_NE(fine, deep_run.lines.end());
  EXPECT_EQ((*fine)["ok"]["VERSION"], "1.0.0");

  RigRun r = run({
      R"({"id": 3, "cmd": "miwear_install_watchface", "args": {"filePath": )" + Json(empty).dump() +
          R"(, "onProgress": {"__channel": 1}}})",
      R"({"id": 4, "cmd": "miwear_install_firmware", "args": {"filePath": )" + nul_path +
          R"(, "onProgress": {"__channel": 1}}})",
      R"({"id": 5, "cmd": "get_file_type", "args": {"path": )" + nul_path + "}}",
      R"({"id": 123456789012345678901234567890, "cmd": "no_such_command"})",
      R"({"id": 1.50, "cmd": "no_such_command"})",
      R"({"id": -18446744073709551617, "cmd": "no_such_command"})",
      R"({"id": 9, "cmd": "get_build_info"})",
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto a = answers(r);
  // No device is connected in this run either, so this answer shows that the file is checked
  // before the device.
  EXPECT_EQ(a["3"]["error"],
            "invalid args `filePath` for command `miwear_install_watchface`: the file is empty");
  EXPECT_EQ(a["4"]["error"],
            "invalid args `filePath` for command `miwear_install_firmware`: the path holds a NUL byte");
  EXPECT_EQ(a["5"]["error"], "invalid args `path` for command `get_file_type`: the path holds a NUL byte");
  EXPECT_EQ(a["9"]["ok"]["VERSION"], "1.0.0");

  // Ids the JSON reader cannot hold as integers come back in the text they were sent in.
  const std::string out = read_file(home_ / "out");
  EXPECT_THAT(
      out, HasSubstr(R"({"id":123456789012345678901234567890,"error":"command no_such_command not found"})"));
  EXPECT_THAT(out, HasSubstr(R"({"id":1.50,"error":"command no_such_command not found"})"));
  EXPECT_THAT(out, HasSubstr(R"({"id":-18446744073709551617,"error":"command no_such_command not found"})"));
}

TEST_F(InvokeRig, CleanupBeforeExitEndsTheProcessWithoutAnAnswer) {
  RigRun r = run({R"({"id": 1, "cmd": "cleanup_before_exit", "args": {}})"});
  // Exit code 0 tells a regular end from a crash, and the empty output shows that the process
  // ended before any answer, even an error, was written.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_THAT(r.err, HasSubstr("Cleaning up before exit..."));
}

TEST_F(InvokeRig, RunsAFixturePluginThroughThePluginCommands) {
  // No install request is sent: the plugin is picked up from this directory, so its files must be
  // in place before the child starts.
  const auto dir = xdg("data") / "tarvelin" / "plugins" / "demo";
  std::filesystem::create_directories(dir);
  // entry and icon name the two files written next, and permissions lists native and ui, the two
  // groups that main.js calls.
  std::ofstream(dir / "manifest.json")
      << R"({"name":"demo","icon":"icon.png","version":"1","description":"","author":"","website":"",)"
         R"("entry":"main.js","api_level":1,"permissions":["native","ui"],"additional_files":[]})";
  std::ofstream(dir / "icon.png") << "PNG";
  // The script registers a function and stores the id it gets in the button's callback_fun_id.
  // That is how the test, like a front end, learns an id that is drawn at run time.
  std::ofstream(dir / "main.js") << R"(
    const id = Tarvelin.native.regNativeFun((p) => 'echo ' + p);
    Tarvelin.ui.updatePluginSettingsUI(JSON.stringify([{node_id: 'b', visibility: true, disabled: false,
      content: {type: 'Button', value: {primary: false, text: 'Go', callback_fun_id: id}}}]));
    console.log('loaded');)";

  RigRun r = run({
      R"({"id": 1, "cmd": "plugsys_get_list"})",
      R"({"id": 2, "cmd": "plugsys_get_settings_ui_nodes", "args": {"name": "demo"}})",
      R"({"id": 3, "cmd": "plugsys_get_state", "args": {"name": "demo"}})",
      R"({"id": 4, "cmd": "plugsys_is_updated"})",
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto a = answers(r);
  EXPECT_EQ(a["1"]["ok"][0]["name"], "demo");
  EXPECT_EQ(a["2"]["ok"][0]["content"]["type"], "Button");
  // The three bytes "PNG" encode to the four base64 characters UE5H without padding.
  EXPECT_EQ(a["3"]["ok"], Json::parse(R"({"disabled": false, "icon_b64": "data:image/png;base64,UE5H"})"));
  EXPECT_EQ(a["4"]["ok"], false);
  EXPECT_THAT(r.err, ::testing::HasSubstr("[JS Plugin: demo][LOG]: loaded"));
  const std::string id = a["2"]["ok"][0]["content"]["value"]["callback_fun_id"];

  // A second child over the same home loads the plugin again, now with the id that the first child
  // handed out.
  RigRun again = run({
      R"({"id": 1, "cmd": "plugsys_call_registered_func", "args": {"name": "demo", "funcId": ")" + id +
          R"(", "payload": "hi"}})",
      R"({"id": 2, "cmd": "plugsys_disable", "args": {"name": "demo"}})",
      R"({"id": 3, "cmd": "plugsys_call_registered_func", "args": {"name": "demo", "funcId": ")" + id +
          R"(", "payload": "hi"}})",
  });
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto b = answers(again);
  // Ids are drawn anew at each start: one handed out by an earlier run reaches nothing.
  EXPECT_EQ(b["1"]["ok"], "Target function not found");
  EXPECT_EQ(b["2"]["ok"], true);
}

}  // namespace
}  // namespace tarvelin::frontapi
