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
// TARVELIN_INVOKE_SERVICE_BASE (an origin such as "http://127.0.0.1:8080") points every remote service at a
// test server in place of the real hosts: the maker's account and cloud, the official resource and plug-in
// repositories (under /raw/, /cdn/gh/, /mirror/, /web/), the forum and its OAuth2 endpoints (/api/...,
// /oauth2/...); and lets the image fetch reach 127.0.0.1.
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
#include <utility>
#include <vector>

#include "app/cleanup.hpp"
#include "app/fake_shell.hpp"
#include "app/setup_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "config/config_store.hpp"
#include "frontapi/dispatcher.hpp"
#include "lib/async/runtime.hpp"
#include "records/json_depth.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;

// A request's id as it came: its own text when it is a number, so ids past what a 64-bit integer holds
// are echoed digit for digit instead of as a rounded double.
struct RequestId {
  Json value;
  std::string number_text;  // empty unless the id is a number
};

// Builds the request's tree and keeps the text of a top-level "id" that is a floating-point number (whole
// numbers up to 64 bits are held exactly anyway).
class RequestSax {
 public:
  RequestSax(Json& root, std::string& id_text) : dom_(root, false), id_text_(id_text) {}
  bool null() { return value(dom_.null()); }
  bool boolean(bool v) { return value(dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return value(dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    if (at_id_) id_text_ = text;
    return value(dom_.number_float(v, text));
  }
  bool string(std::string& v) { return value(dom_.string(v)); }
  bool binary(Json::binary_t& v) { return value(dom_.binary(v)); }
  bool start_object(std::size_t n) {
    ++depth_;
    return value(dom_.start_object(n));
  }
  bool key(std::string& k) {
    at_id_ = depth_ == 1 && k == "id";
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return value(dom_.start_array(n));
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  bool value(bool ok) {
    at_id_ = false;
    return ok;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string& id_text_;
  std::size_t depth_ = 0;
  bool at_id_ = false;
};

// The request line as a tree (discarded when it is not JSON) and the text of its numeric id.
std::pair<Json, std::string> parse_request(const std::string& line) {
  Json root;
  std::string id_text;
  RequestSax sax(root, id_text);
  if (!Json::sax_parse(line, &sax, Json::input_format_t::json, true)) root = Json(Json::value_t::discarded);
  return {std::move(root), std::move(id_text)};
}

// One JSON object per line; lines come from the main thread and runtime threads.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write(const Json& line) { put(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"); }
  // {"id": ID, ...rest}, with a numeric id in the text it came in.
  void write(const RequestId& id, const Json& rest) {
    if (id.number_text.empty()) {
      Json line{{"id", id.value}};
      for (const auto& [key, value] : rest.items()) line[key] = value;
      return write(line);
    }
    const std::string tail = rest.dump(-1, ' ', false, Json::error_handler_t::replace);
    put("{\"id\":" + id.number_text + (tail.size() > 2 ? "," + tail.substr(1) : "}") + "\n");
  }

 private:
  void put(const std::string& text) {
    std::lock_guard lock(m_);
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }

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
      ctx.image_fetch_allows_loopback = true;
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
    // Copies of a deeply nested value recurse until the stack runs out: such a line is refused unparsed.
    if (!records::json_text_depth_within(line, records::kMaxJsonDepth + 1))
      return refuse({}, "the request has " + records::json_too_deep_text());
    auto [request, id_text] = parse_request(line);
    if (request.is_discarded() || !request.is_object()) return refuse({}, "the line is not a JSON object");
    RequestId id{request.contains("id") ? request["id"] : Json(nullptr), id_text};
    if (!request.contains("cmd") || !request["cmd"].is_string())
      return refuse(id, "\"cmd\" must be a string");
    Json args = with_channel_refs(request.contains("args") ? request["args"] : Json::object());
    ++outstanding_;
    handler_(request["cmd"].get<std::string>(), args.dump(), [this, id](Result<std::string> answer) {
      if (answer.ok()) {
        out_.write(id, Json{{"ok", as_value(*answer)}});
      } else {
        out_.write(id, Json{{"error", answer.error().plain_text()}});
      }
      shell_.post_to_main([this] { --outstanding_; });
    });
  }

  void end_of_input() { input_ended_ = true; }
  [[nodiscard]] bool finished() const { return input_ended_ && outstanding_ == 0; }

 private:
  void refuse(const RequestId& id, const std::string& why) {
    out_.write(id, Json{{"error", "invalid request: " + why}});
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
  // The rig's caller decides when the official catalogue is loaded (commprov_refresh).
  const AppBindings bindings = app_bindings(argv, service_base());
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
