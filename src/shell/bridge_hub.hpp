#pragma once
// The bridge between the pages and the core. Every connected page (the window's web view, each test-rig
// socket) is a peer: it hands the hub the message texts it receives, and the hub routes invokes to the
// command dispatcher or to the shell plug-ins, answers each invoke once to the peer that sent it, sends a
// progress channel's messages to the peer that owns the channel and every event to every peer.
//
// Messages (one JSON text each):
//   page -> core  {"kind":"invoke","id":<uint32>,"cmd":"<command>","args":{...}}
//   core -> page  {"kind":"answer","id":N,"ok":<result>} or {"kind":"answer","id":N,"error":"<text>"}
//                 {"kind":"event","name":"<name>","payload":<JSON>}
//                 {"kind":"channel","channel":N,"message":<JSON>}
// A page names a channel "__CHANNEL__:<N>" with its own N; the hub rewrites it to a process-wide id before
// the command sees it and maps the id back when the command sends on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "lib/error.hpp"

namespace tarvelin::bridge {

using PeerId = std::uint64_t;

// Where a peer's page runs, for the plug-in grants: the window's label and whether the page is our own
// content (the embedded assets) rather than a remote address.
struct PeerOrigin {
  std::string window_label = "main";
  bool local = false;
};

// Hands one message text to the peer. Called from any thread; must not block (it posts to the peer's loop).
using PeerSender = std::function<void(std::string text)>;

// A "plugin:<plugin>|<command>" call.
struct PluginCall {
  PeerId peer = 0;
  PeerOrigin origin;
  std::string plugin;
  std::string command;
  std::string args_json;
};
using PluginRouter = std::function<void(const PluginCall& call, InvokeResponder respond)>;

inline constexpr std::string_view kPluginPrefix = "plugin:";

class BridgeHub {
 public:
  BridgeHub();
  ~BridgeHub();
  BridgeHub(const BridgeHub&) = delete;
  BridgeHub& operator=(const BridgeHub&) = delete;

  // Both are called on the thread that calls receive() (the shell's main thread).
  void set_invoke_handler(InvokeHandler handler);
  void set_plugin_router(PluginRouter router);

  PeerId add_peer(PeerOrigin origin, PeerSender send);
  // Later answers and channel messages for the peer are dropped; its channels are forgotten.
  void remove_peer(PeerId peer);

  // One message text from a peer. A malformed invoke is answered with an error when its id can be read,
  // else logged and dropped.
  void receive(PeerId peer, std::string_view text);

  // Any thread. Fails, sending nothing, on a payload that is not JSON or a name that is not UTF-8.
  Result<void> broadcast_event(std::string_view name, std::string_view payload_json);
  // Any thread. Fails on a message that is not JSON and on an id that no live peer owns.
  Result<void> send_channel(std::uint32_t id, std::string_view message_json);

  // Number of channels currently mapped (for tests and diagnostics).
  std::size_t channel_count() const;

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;  // answers still in flight hold it weakly
};

// The answer message texts (also used where a peer answers by itself).
std::string answer_ok_text(std::uint32_t id, std::string_view result_json);
std::string answer_error_text(std::uint32_t id, std::string_view error);

}  // namespace tarvelin::bridge
