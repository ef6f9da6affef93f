#pragma once
// The browser test rig: a loopback HTTP server that serves the window's pages and a WebSocket endpoint
// "/bridge" whose connections join the bridge hub as peers, so a browser can drive the real core.
// Off unless the program is started with --bridge-port. Only 127.0.0.1 listens; a socket must carry the
// per-launch token (?token=) and the Origin "http://127.0.0.1:<port>", else the upgrade is answered 403.
// Every request must name the Host "127.0.0.1:<port>" (a name rebound to loopback is refused), else 403.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/error.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_hub.hpp"

namespace tarvelin {

class RigServer {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port). Everything runs on the calling thread's default main
  // context. `on_peer_gone` is told when a socket closes (after the hub forgot it). The hub must outlive
  // the server.
  static Result<std::unique_ptr<RigServer>> start(bridge::BridgeHub& hub, AssetServer assets,
                                                  std::uint16_t port,
                                                  std::function<void(bridge::PeerId)> on_peer_gone = {});
  ~RigServer();
  RigServer(const RigServer&) = delete;
  RigServer& operator=(const RigServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  [[nodiscard]] std::string url() const;

  struct Impl;

 private:
  explicit RigServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// 32 hexadecimal digits from the system's strong random generator.
std::string new_rig_token();

// Whether a socket request may join: the token equals (compared in constant time) and the Origin is exactly
// http://127.0.0.1:<port>.
bool rig_request_allowed(std::string_view expected_token, std::uint16_t port, const char* given_token,
                         const char* origin);

// Whether a request's Host header is exactly 127.0.0.1:<port>.
bool rig_host_allowed(std::uint16_t port, const char* host);

}  // namespace tarvelin
