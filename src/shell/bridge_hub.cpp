/*
 * Parses page messages, routes each invoke to a handler and carries answers, events and channel
 * messages back through the peers' senders. receive() copies what it needs from State, swaps page
 * channel ids for process-wide ones, and gives the handler a responder backed by AnswerOnce, which
 * looks up the peer's sender when the answer comes. State's one mutex guards the handlers, the
 * peers and both channel maps. It is not held while a handler or sender runs, since those may call
 * back into the hub and the mutex is not recursive.
 */
#include "shell/bridge_hub.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "frontapi/channel.hpp"
#include "logger/log.hpp"
#include "records/json_depth.hpp"

namespace tarvelin::bridge {

namespace {

constexpr std::string_view kTarget = "app_lib::shell::bridge";

// Invalid UTF-8 becomes the replacement character; the default error handler would throw instead.
std::string dump_lossy(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The invoke's id when it is a whole number that fits 32 bits.
std::optional<std::uint32_t> read_id(const nlohmann::json& message) {
  auto it = message.find("id");
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  // Parsed JSON integers are unsigned unless written with a minus sign, so both forms need a range
  // check: 4294967295 passes, 4294967296 and -1 do not, and 7.0 was already turned away as a
  // float.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  auto v = it->get<std::int64_t>();
  if (v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(v);
  return std::nullopt;
}

}  // namespace

struct BridgeHub::State {
  struct Peer {
    PeerOrigin origin;
    PeerSender send;
  };
  struct ChannelOwner {
    PeerId peer;
    std::uint32_t page_id;
  };

  mutable std::mutex m;
  InvokeHandler invoke_handler;
  PluginRouter plugin_router;
  PeerId next_peer = 1;
  std::map<PeerId, Peer> peers;
  std::uint32_t next_channel = 1;
  std::map<std::uint32_t, ChannelOwner> channels;
  // The reverse of `channels`, from a peer and its own channel number to the process-wide id. Both
  // maps gain and lose an entry under the same lock.
  std::map<std::pair<PeerId, std::uint32_t>, std::uint32_t> channel_ids;

  // The sender of a live peer; called outside the lock so a sender may call back into the hub.
  PeerSender sender(PeerId peer) const {
    std::lock_guard lock(m);
    auto it = peers.find(peer);
    return it == peers.end() ? PeerSender() : it->second.send;
  }

  // The same page channel always maps to the same process-wide id.
  std::uint32_t map_channel(PeerId peer, std::uint32_t page_id) {
    std::lock_guard lock(m);
    // The 0 only reserves the slot until an id is picked below. In a new hub, page channel 5 of
    // peer 1 gets id 1 and page channel 5 of peer 2 gets id 2. After the counter wraps, 0 and ids
    // still in use are passed over.
    auto [it, fresh] = channel_ids.try_emplace({peer, page_id}, 0);
    if (!fresh) return it->second;
    while (next_channel == 0 || channels.contains(next_channel)) ++next_channel;
    const std::uint32_t id = next_channel++;
    it->second = id;
    channels[id] = {peer, page_id};
    return id;
  }

  // Rewrites every channel reference in `value`, at any depth, without recursion.
  void rewrite_channels(PeerId peer, nlohmann::json& value) {
    // The pointers stay valid because a step overwrites only the value it popped and resizes no
    // other container. A replaced reference is not descended into, so its new id is not rewritten
    // again.
    std::vector<nlohmann::json*> todo{&value};
    while (!todo.empty()) {
      nlohmann::json* v = todo.back();
      todo.pop_back();
      if (auto page_id = frontapi::parse_channel_ref(*v)) {
        *v = frontapi::channel_ref(map_channel(peer, *page_id));
      } else if (v->is_structured()) {
        for (auto& item : *v) todo.push_back(&item);
      }
    }
  }
};

namespace {

// Exactly one answer per invoke: the first call answers; a responder dropped unused answers an error.
class AnswerOnce {
 public:
  AnswerOnce(std::weak_ptr<BridgeHub::State> hub, PeerId peer, std::uint32_t id, std::string cmd)
      : hub_(std::move(hub)), peer_(peer), id_(id), cmd_(std::move(cmd)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() {
    // Runs when the last copy of the responder is gone, so a handler that drops it unanswered
    // still yields an error for the invoke.
    if (!answered_.exchange(true)) send(answer_error_text(id_, cmd_ + " ended without an answer"));
  }

  void answer(Result<std::string> result) {
    // The exchange tests and sets in one step, so of two threads answering together just one goes
    // on.
    if (answered_.exchange(true)) {
      TLOG_ERROR(kTarget, "{} answered twice; the second answer is dropped", cmd_);
      return;
    }
    if (!result.ok()) return send(answer_error_text(id_, result.error().plain_text()));
    if (!nlohmann::json::accept(*result)) {
      return send(answer_error_text(id_, "the answer of " + cmd_ + " is not valid JSON"));
    }
    send(answer_ok_text(id_, *result));
  }

 private:
  void send(std::string text) const {
    // Answers may come after the hub is gone; the lock then fails and the text is dropped.
    // Otherwise it keeps State alive for the send.
    auto hub = hub_.lock();
    if (!hub) return;
    if (auto to = hub->sender(peer_)) to(std::move(text));
  }

  std::weak_ptr<BridgeHub::State> hub_;
  PeerId peer_;
  std::uint32_t id_;
  std::string cmd_;
  std::atomic<bool> answered_{false};
};

}  // namespace

BridgeHub::BridgeHub() : state_(std::make_shared<State>()) {}
BridgeHub::~BridgeHub() = default;

void BridgeHub::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(state_->m);
  state_->invoke_handler = std::move(handler);
}

void BridgeHub::set_plugin_router(PluginRouter router) {
  std::lock_guard lock(state_->m);
  state_->plugin_router = std::move(router);
}

PeerId BridgeHub::add_peer(PeerOrigin origin, PeerSender send) {
  std::lock_guard lock(state_->m);
  // Peer ids count up and are not handed out again, so a late answer for a removed peer cannot
  // reach a newer one.
  const PeerId id = state_->next_peer++;
  state_->peers[id] = {std::move(origin), std::move(send)};
  return id;
}

void BridgeHub::remove_peer(PeerId peer) {
  std::lock_guard lock(state_->m);
  state_->peers.erase(peer);
  for (auto it = state_->channels.begin(); it != state_->channels.end();) {
    if (it->second.peer == peer) {
      state_->channel_ids.erase({peer, it->second.page_id});
      it = state_->channels.erase(it);
    } else {
      ++it;
    }
  }
}

void BridgeHub::receive(PeerId peer, std::string_view text) {
  State& s = *state_;
  std::optional<PeerOrigin> origin;
  InvokeHandler invoke;
  PluginRouter plugins;
  {
    // Copies are taken so that the handlers run unlocked; a handler that broadcasts or sends on a
    // channel before returning would otherwise deadlock.
    std::lock_guard lock(s.m);
    auto it = s.peers.find(peer);
    if (it != s.peers.end()) origin = it->second.origin;
    invoke = s.invoke_handler;
    plugins = s.plugin_router;
  }
  if (!origin) {
    TLOG_WARN(kTarget, "message from a peer that is gone; dropped");
    return;
  }

  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    TLOG_WARN(kTarget, "bridge message is not a JSON object; dropped");
    return;
  }
  const auto id = read_id(message);
  if (!id) {
    TLOG_WARN(kTarget, "bridge message without a usable id; dropped");
    return;
  }
  auto fail = [&](const std::string& why) {
    if (auto to = s.sender(peer)) to(answer_error_text(*id, why));
  };

  auto kind = message.find("kind");
  if (kind == message.end() || *kind != "invoke") return fail("bridge message is not an invoke");
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) return fail("invoke without a command name");
  const std::string cmd = cmd_it->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object()) return fail("the arguments of " + cmd + " are not a JSON object");
    // Commands copy and dump their arguments recursively; too deep a value would end the process.
    if (!records::json_depth_within(*a))
      return fail("the arguments of " + cmd + " have " + records::json_too_deep_text());
    args = std::move(*a);
  }
  // Comes after the depth check and before the dump, so the handler's text carries process-wide
  // ids.
  s.rewrite_channels(peer, args);
  auto once = std::make_shared<AnswerOnce>(state_, peer, *id, cmd);
  InvokeResponder respond = [once](Result<std::string> r) { once->answer(std::move(r)); };
  const std::string args_json = dump_lossy(args);

  if (cmd.starts_with(kPluginPrefix)) {
    const std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    // The first bar splits the name: "plugin:fs|watch" leaves "fs|watch" with the bar at 2, giving
    // plugin fs and command watch. "plugin:|watch" (bar at 0) and "plugin:fs|" (nothing after the
    // bar) are refused.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
      return respond(CoreError::message("invalid plugin command " + cmd));
    }
    if (!plugins)
      return respond(CoreError::message("plugin " + std::string(rest.substr(0, bar)) + " not found"));
    PluginCall call{peer, *origin, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)),
                    args_json};
    // `call` is a local passed by reference, so a router that answers later must copy what it
    // still needs.
    return plugins(call, std::move(respond));
  }
  if (!invoke) return respond(CoreError::message("command " + cmd + " not found"));
  invoke(cmd, args_json, std::move(respond));
}

Result<void> BridgeHub::broadcast_event(std::string_view name, std::string_view payload_json) {
  if (!nlohmann::json::accept(payload_json)) return CoreError::message("event payload is not valid JSON");
  std::string name_text;
  try {
    name_text = nlohmann::json(std::string(name)).dump();
  } catch (const nlohmann::json::exception&) {
    return CoreError::message("event name is not valid UTF-8");
  }
  const std::string text =
      R"({"kind":"event","name":)" + name_text + R"(,"payload":)" + std::string(payload_json) + "}";
  std::vector<PeerSender> to;
  {
    std::lock_guard lock(state_->m);
    for (const auto& [id, peer] : state_->peers) to.push_back(peer.send);
  }
  for (const auto& send : to) send(text);
  return {};
}

Result<void> BridgeHub::send_channel(std::uint32_t id, std::string_view message_json) {
  if (!nlohmann::json::accept(message_json)) return CoreError::message("channel message is not valid JSON");
  PeerSender to;
  std::uint32_t page_id = 0;
  {
    std::lock_guard lock(state_->m);
    auto it = state_->channels.find(id);
    // An unknown id and an owner that is gone both leave `to` empty and end as closed. For id 1
    // mapped from page channel 5, the message goes out with "channel":5.
    if (it != state_->channels.end()) {
      page_id = it->second.page_id;
      if (auto p = state_->peers.find(it->second.peer); p != state_->peers.end()) to = p->second.send;
    }
  }
  if (!to) return CoreError::message("channel " + std::to_string(id) + " is closed");
  to(R"({"kind":"channel","channel":)" + std::to_string(page_id) + R"(,"message":)" +
     std::string(message_json) + "}");
  return {};
}

std::size_t BridgeHub::channel_count() const {
  std::lock_guard lock(state_->m);
  return state_->channels.size();
}

// `result_json` must already be valid JSON, as it is inserted unchanged: id 7 with [1,2] gives
// {"kind":"answer","id":7,"ok":[1,2]}.
std::string answer_ok_text(std::uint32_t id, std::string_view result_json) {
  return R"({"kind":"answer","id":)" + std::to_string(id) + R"(,"ok":)" + std::string(result_json) + "}";
}

// Built as a JSON value so that quotes and control characters in the error text are escaped.
std::string answer_error_text(std::uint32_t id, std::string_view error) {
  nlohmann::json message{{"kind", "answer"}, {"id", id}, {"error", std::string(error)}};
  return dump_lossy(message);
}

}  // namespace tarvelin::bridge
