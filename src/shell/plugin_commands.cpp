/*
 * Takes a page's plug-in call through the grant check to the code that serves it, and turns the
 * outcome into an answer. route() runs the host's check, then serve() picks a branch by plug-in
 * and command. A branch either returns JSON text, which route() sends, or marks the call as
 * answered because the fs commands and the open dialog take the responder themselves and can reply
 * later. Listener records and the last progress bar are kept here under one mutex; forget_peer()
 * trims the listeners and close_intercepted() reads them.
 */
#include "shell/plugin_commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "logger/log.hpp"
#include "shell/window_events.hpp"

namespace tarvelin::bridge {

namespace {

using nlohmann::json;

std::string key_of(const PluginCall& call) { return call.plugin + "|" + call.command; }

// Parses without exceptions: malformed text comes back as a discarded value and is refused, as is
// an array or a bare number. A JSON null becomes {}, so callers can use find() on the result
// without checking its type again.
Result<json> parse_args(const PluginCall& call) {
  json args = json::parse(call.args_json, nullptr, false);
  if (args.is_discarded() || !(args.is_object() || args.is_null())) {
    return CoreError::message("invalid args for command " + key_of(call) + ": not a JSON object");
  }
  if (args.is_null()) args = json::object();
  return args;
}

CoreError bad_arg(const PluginCall& call, std::string_view key, std::string_view expected) {
  return CoreError::message("invalid args `" + std::string(key) + "` for command " + key_of(call) +
                            ": expected " + std::string(expected));
}

// A text argument; none when absent or null.
Result<std::optional<std::string>> text_arg(const PluginCall& call, const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return bad_arg(call, key, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const PluginCall& call, const json& args, const char* key) {
  auto v = text_arg(call, args, key);
  if (!v.ok()) return std::move(v).error();
  // Absent and null are refused here, but an empty string counts as given.
  if (!*v) return bad_arg(call, key, "a string");
  return std::move(**v);
}

std::string json_text(std::string_view text) {
  // The replace handler matters because dump() throws on invalid UTF-8 by default, and file names
  // need not be valid UTF-8.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool valid_status(std::string_view s) {
  return s == "none" || s == "normal" || s == "indeterminate" || s == "paused" || s == "error";
}

}  // namespace

std::shared_ptr<PluginCommands> PluginCommands::create(PluginHost host) {
  return std::shared_ptr<PluginCommands>(new PluginCommands(std::move(host)));
}

PluginRouter PluginCommands::router() {
  // The lambda owns a reference, so the object lives as long as the router does.
  // shared_from_this() needs an existing shared_ptr owner, which create() provides.
  return [self = shared_from_this()](const PluginCall& call, InvokeResponder respond) {
    self->route(call, std::move(respond));
  };
}

void PluginCommands::route(const PluginCall& call, InvokeResponder respond) {
  // Without a check function every call is refused, so a host set up without one serves nothing.
  if (!host_.check) return respond(CoreError::message(key_of(call) + " not allowed"));
  auto scopes = host_.check(call);
  if (!scopes.ok()) {
    TLOG_WARN("app_lib::shell::plugins", "refused {}: {}", key_of(call), scopes.error().plain_text());
    return respond(std::move(scopes).error());
  }
  // Set by serve() once it has passed the responder on; the string it then returns is a dummy that
  // must not be sent, or the page would be answered twice.
  bool answered = false;
  auto r = serve(call, *scopes, respond, answered);
  if (!answered) respond(std::move(r));
}

Result<std::string> PluginCommands::serve(const PluginCall& call, const ResolvedScopes& scopes,
                                          const InvokeResponder& respond, bool& answered) {
  const std::string key = key_of(call);
  // fs and dialog|open come before parse_args() because they receive the raw argument text and
  // parse it by their own rules.
  if (call.plugin == "fs") {
    if (!host_.fs) return CoreError::message("plugin fs not found");
    answered = true;
    host_.fs(call, scopes, respond);
    return std::string();
  }
  if (key == "dialog|open") {
    answered = true;
    open_dialog(call, respond);
    return std::string();
  }
  auto args = parse_args(call);
  if (!args.ok()) return std::move(args).error();

  if (key == "path|basename") {
    auto path = required_text(call, *args, "path");
    if (!path.ok()) return std::move(path).error();
    auto ext = text_arg(call, *args, "ext");
    if (!ext.ok()) return std::move(ext).error();
    auto base = path_basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt);
    if (!base.ok()) return std::move(base).error();
    return json_text(*base);
  }
  if (key == "opener|open_url") {
    auto url = required_text(call, *args, "url");
    if (!url.ok()) return std::move(url).error();
    // The grant only admits the command; the address itself is matched against the call's scopes
    // before the shell sees it.
    if (!opener_url_allowed(scopes, *url)) {
      return CoreError::message("Not allowed to open url " + lossy_utf8(*url));
    }
    if (auto r = host_.shell->open_url(*url); !r.ok()) return std::move(r).error();
    return std::string("null");
  }
  if (key == "event|listen") return listen(call);
  if (key == "event|unlisten") return unlisten(call);
  if (key == "window|set_progress_bar") return set_progress_bar(call);
  if (call.plugin == "app") {
    if (call.command == "version") return json_text(host_.app.version);
    if (call.command == "name") return json_text(host_.app.name);
    if (call.command == "identifier") return json_text(host_.app.identifier);
    if (call.command == "shell_version") return json_text(host_.app.shell_version);
  }
  if (key == "blec|check_permissions") return std::string("true");
  if (key == "resources|close") return close_resource(call, *args);
  return CoreError::message("command " + key + " not found");
}

Result<std::string> PluginCommands::listen(const PluginCall& call) {
  auto args = parse_args(call);
  if (!args.ok()) return std::move(args).error();
  auto event = required_text(call, *args, "event");
  if (!event.ok()) return std::move(event).error();
  std::lock_guard lock(m_);
  // Ids start at 1 and 0 is never handed out: after 4294967295 the counter wraps to 0, and this
  // step moves it on to 1.
  if (next_listener_ == 0) ++next_listener_;
  const std::uint32_t id = next_listener_++;
  listeners_[id] = {call.peer, *event};
  return std::to_string(id);
}

Result<std::string> PluginCommands::unlisten(const PluginCall& call) {
  auto args = parse_args(call);
  if (!args.ok()) return std::move(args).error();
  auto it = args->find("eventId");
  if (it == args->end() || !it->is_number_unsigned()) return bad_arg(call, "eventId", "a listener id");
  std::lock_guard lock(m_);
  auto l = listeners_.find(it->get<std::uint32_t>());
  // A page may only drop its own listeners; an unknown id is nothing to do.
  if (l != listeners_.end() && l->second.first == call.peer) listeners_.erase(l);
  return std::string("null");
}

Result<std::string> PluginCommands::set_progress_bar(const PluginCall& call) {
  auto args = parse_args(call);
  if (!args.ok()) return std::move(args).error();
  // The fields may stand in a nested object: {"value": {"status": "paused", "progress": 40}} reads
  // the same as the inner object alone. A "value" that is not an object is ignored and the outer
  // fields are read.
  const json* value = &*args;
  if (auto v = args->find("value"); v != args->end() && v->is_object()) value = &*v;
  ProgressBar bar;
  if (auto s = value->find("status"); s != value->end() && !s->is_null()) {
    if (!s->is_string() || !valid_status(s->get_ref<const std::string&>())) {
      return bad_arg(call, "status", "one of none, normal, indeterminate, paused, error");
    }
    bar.status = s->get<std::string>();
  }
  if (auto p = value->find("progress"); p != value->end() && !p->is_null()) {
    // Only non-negative JSON integers pass, so 100 is accepted while 101, -1 and 40.0 are refused.
    if (!p->is_number_unsigned() || p->get<std::uint64_t>() > 100) {
      return bad_arg(call, "progress", "a whole number from 0 to 100");
    }
    bar.progress = p->get<unsigned>();
  }
  std::lock_guard lock(m_);
  // Replaces the whole state, so a field left out is cleared instead of keeping its earlier value.
  // Checks come first, and a refused call leaves the old state in place.
  progress_ = std::move(bar);
  return std::string("null");
}

void PluginCommands::open_dialog(const PluginCall& call, InvokeResponder respond) {
  auto options = open_dialog_options(call.args_json);
  if (!options.ok()) return respond(std::move(options).error());
  // Copied out because the options are local to this call, while the callback may run after it has
  // returned.
  const bool multiple = options->multiple;
  host_.shell->show_open_dialog(
      *options, [respond = std::move(respond), multiple](std::optional<std::vector<std::string>> paths) {
        // No value means cancelled and gives null. An empty list gives [] with multiple set and
        // null without it; otherwise a single choice is sent as a plain string.
        if (!paths) return respond(std::string("null"));
        json out;
        if (multiple) {
          out = *paths;
        } else {
          out = paths->empty() ? json() : json(paths->front());
        }
        respond(out.dump(-1, ' ', false, json::error_handler_t::replace));
      });
}

void PluginCommands::forget_peer(PeerId peer) {
  {
    // The lock ends before the host's hook runs, so the hook may call back into this object
    // without deadlocking on the non-recursive mutex.
    std::lock_guard lock(m_);
    std::erase_if(listeners_, [peer](const auto& l) { return l.second.first == peer; });
  }
  if (host_.resources.forget_peer) host_.resources.forget_peer(peer);
}

Result<std::string> PluginCommands::close_resource(const PluginCall& call, const json& args) {
  auto it = args.find("rid");
  // The range is checked before narrowing: 4294967297 cast to 32 bits would be 1 and name a
  // different resource.
  if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    return bad_arg(call, "rid", "a resource id");
  const auto rid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // The peer goes along with the id so the host can tell whose resource it is. A host without a
  // close hook answers as if nothing were open.
  if (!host_.resources.close || !host_.resources.close(call.peer, rid))
    return CoreError::message("resource id " + std::to_string(rid) + " is not open");
  return std::string("null");
}

// Listeners of all peers count, so one page listening for the close request is enough.
bool PluginCommands::close_intercepted() const {
  std::lock_guard lock(m_);
  for (const auto& [id, l] : listeners_) {
    if (l.second == kCloseRequestedEvent) return true;
  }
  return false;
}

std::optional<ProgressBar> PluginCommands::progress_bar() const {
  std::lock_guard lock(m_);
  return progress_;
}

// For example, "/a/b.txt/" with ext ".txt" loses its trailing slash, yields "b.txt" and then "b".
// A lone "/" is kept by the loop, leaves an empty last component and fails, as do "." and "..".
Result<std::string> path_basename(std::string_view path, std::optional<std::string_view> ext) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    return CoreError::message("Could not get the basename of " + lossy_utf8(std::string(path)));
  }
  // The base must be longer than the extension, so a file named just ".txt" keeps its name instead
  // of becoming empty.
  if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
    base.remove_suffix(ext->size());
  }
  return std::string(base);
}

}  // namespace tarvelin::bridge
