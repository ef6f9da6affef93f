// tarvelin-invoke: the real dispatcher and services without a window, driven by JSON lines.
//
// It runs the program's set-up hook (logger, config.json, ... from the usual XDG variables), then reads one
// request per line from standard input and writes one JSON object per line to standard output:
//
// - request: {"id": ID, "cmd": "name", "args": {...}}; ID is any JSON value, echoed; args may be left out.
// - answer: {"id": ID, "ok": VALUE} or {"id": ID, "error": "text"}; one per request.
// - channel: {"channel": N, "message": VALUE}; one per message a command sends on its progress channel.
// - event: {"event": "name", "payload": VALUE}; one per event the core sends to the front end.
//
// A progress channel is given as a top-level argument {"__channel": N}; it reaches the command as the front
// end's own reference "__CHANNEL__:N" (which may be given as such too). A name that is no command is answered
// "command <name> not found"; a line that is not a request is answered {"id": ID or null, "error":
// "invalid request: ..."}. Requests are dispatched in order on the main thread; answers of async commands
// may come in any order. At the end of input the rig waits for the outstanding answers and exits with
// status 0; cleanup_before_exit ends it at once, without an answer.
//
// Standard output carries only these lines: the start-up lines and the console log go to standard error.
//
// TARVELIN_INVOKE_SERVICE_BASE (an origin such as "http://127.0.0.1:8080") points the maker's account and
// cloud commands and the official repository at a test server in place of the real hosts.
// TARVELIN_INVOKE_SCAN_MS sets how long miwear_scan runs (15000 ms by default).

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cleanup.hpp"
#include "app/fake_shell.hpp"
#include "app/setup_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "community/community_providers.hpp"
#include "community/provider/official/official_provider.hpp"
#include "config/config_store.hpp"
#include "frontapi/dispatcher.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;

// One JSON object per line; lines come from the main thread and runtime threads.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write(const Json& line) {
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(m_);
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::mutex m_;
};

// JSON text from the core as a value; text that is not JSON stays visible as a string.
Json as_value(const std::string& json_text) {
  auto value = Json::parse(json_text, nullptr, false);
  return value.is_discarded() ? Json(json_text) : value;
}

// A shell without a window whose events become lines and whose main-thread queue the rig waits on.
class HeadlessShell final : public FakeShell {
 public:
  HeadlessShell(AppPaths paths, LineWriter& out) : FakeShell(std::move(paths)), out_(out) {}

  void post_to_main(std::function<void()> job) override {
    FakeShell::post_to_main(std::move(job));
    {
      std::lock_guard lock(m_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  Result<void> deliver_event(const std::string& name, const std::string& payload_json) override {
    auto delivered = FakeShell::deliver_event(name, payload_json);
    if (delivered.ok()) out_.write(Json{{"event", name}, {"payload", as_value(payload_json)}});
    return delivered;
  }

  // Blocks until a job was posted since the last call.
  void wait_for_jobs() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return pending_; });
    pending_ = false;
  }

 private:
  LineWriter& out_;
  std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// Top-level {"__channel": N} arguments become the front end's channel reference.
Json with_channel_refs(Json args) {
  if (!args.is_object()) return args;
  for (auto& [key, value] : args.items()) {
    if (value.is_object() && value.size() == 1 && value.contains("__channel") &&
        value["__channel"].is_number_unsigned()) {
      value = channel_ref(value["__channel"].get<std::uint32_t>());
    }
  }
  return args;
}

// The test server of TARVELIN_INVOKE_SERVICE_BASE, if set.
std::optional<std::string> service_base() {
  const char* base = std::getenv("TARVELIN_INVOKE_SERVICE_BASE");
  if (!base || !*base) return std::nullopt;
  return std::string(base);
}

class Rig {
 public:
  Rig(HeadlessShell& shell, LineWriter& out) : shell_(shell), out_(out) {
    CommandContext ctx;
    if (auto base = service_base()) {
      ctx.mi_cloud = micloud::MiCloudEndpoints::at(*base);
      async::block_on(register_community_provider(
          std::make_shared<OfficialProvider>(config_cdn_setting(), OfficialRepoEndpoints::at(*base + "/"))));
    }
    if (const char* ms = std::getenv("TARVELIN_INVOKE_SCAN_MS"); ms && *ms) {
      ctx.scan_duration = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
    }
    ctx.channels = [&out](std::uint32_t id, const std::string& message_json) -> Result<void> {
      out.write(Json{{"channel", id}, {"message", as_value(message_json)}});
      return {};
    };
    handler_ = invoke_handler(std::move(ctx));
  }

  // Main thread.
  void handle_line(const std::string& line) {
    auto request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object())
      return refuse(nullptr, "the line is not a JSON object");
    Json id = request.contains("id") ? request["id"] : Json(nullptr);
    if (!request.contains("cmd") || !request["cmd"].is_string())
      return refuse(id, "\"cmd\" must be a string");
    Json args = with_channel_refs(request.contains("args") ? request["args"] : Json::object());
    ++outstanding_;
    handler_(request["cmd"].get<std::string>(), args.dump(), [this, id](Result<std::string> answer) {
      if (answer.ok()) {
        out_.write(Json{{"id", id}, {"ok", as_value(*answer)}});
      } else {
        out_.write(Json{{"id", id}, {"error", answer.error().plain_text()}});
      }
      shell_.post_to_main([this] { --outstanding_; });
    });
  }

  void end_of_input() { input_ended_ = true; }
  [[nodiscard]] bool finished() const { return input_ended_ && outstanding_ == 0; }

 private:
  void refuse(const Json& id, const std::string& why) {
    out_.write(Json{{"id", id}, {"error", "invalid request: " + why}});
  }

  HeadlessShell& shell_;
  LineWriter& out_;
  InvokeHandler handler_;
  std::size_t outstanding_ = 0;  // main thread only
  bool input_ended_ = false;
};

void read_input(HeadlessShell& shell, Rig& rig) {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    shell.post_to_main([&rig, line] { rig.handle_line(line); });
  }
  shell.post_to_main([&rig] { rig.end_of_input(); });
}

int run(std::FILE* protocol_out, const std::vector<std::string>& argv) {
  auto paths = AppPaths::from_environment();
  if (!paths.ok()) {
    std::fprintf(stderr, "cannot resolve the application folders: %s\n", paths.error().full_text().c_str());
    return 1;
  }
  LineWriter out(protocol_out);
  HeadlessShell shell(*paths, out);
  const AppBindings bindings = app_bindings(argv);
  if (auto set_up = setup_app(shell, bindings.steps, bindings.on_menu_event); !set_up.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().full_text().c_str());
    return 1;
  }
  Rig rig(shell, out);
  std::thread(read_input, std::ref(shell), std::ref(rig)).detach();
  for (;;) {
    shell.drain();
    if (rig.finished()) return 0;
    shell.wait_for_jobs();
  }
}

}  // namespace
}  // namespace tarvelin::frontapi

int main(int argc, char** argv) {
  // The protocol keeps the real standard output; everything else written there goes to standard error.
  const int protocol_fd = ::dup(STDOUT_FILENO);
  std::FILE* protocol_out = protocol_fd < 0 ? nullptr : ::fdopen(protocol_fd, "w");
  if (!protocol_out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("tarvelin-invoke: standard output");
    return 1;
  }
  const std::vector<std::string> args(argv, argv + argc);
  tarvelin::end_process(tarvelin::frontapi::run(protocol_out, args));
}
