#pragma once
// The rewrite in front of the TCP engine, which only takes packets addressed to itself.
//
// Each watch flow (src, sport, dst, dport) gets a port of its own; packets from the watch are rewritten
// to (src, port) -> (engine address, listen port), and the engine's answers back to
// (dst, dport) -> (src, sport), checksums patched as they go. The original destination is found again
// by the port when the engine accepts the connection.
//
// - A port is reused only 2 * MSL after its flow was released, so a reconnect never meets an engine
//   connection still in TIME_WAIT.
// - At most `max_flows` flows are held (released ones included); a new flow beyond that is refused.
// - A flow never accepted (a stray segment the engine answers with a reset) expires after `stray_life`.
// - Not thread-safe: the caller serialises (the engine's core lock).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "miwear/network_stack/ip_packet.hpp"

namespace tarvelin::network_stack {

struct FlowKey {
  Ipv4 src{};
  std::uint16_t sport = 0;
  Ipv4 dst{};
  std::uint16_t dport = 0;
  friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

struct FlowKeyHash {
  std::size_t operator()(const FlowKey& k) const noexcept {
    return (std::size_t{ipv4_u32(k.src)} * 31 + k.sport) * 1000003u ^
           (std::size_t{ipv4_u32(k.dst)} * 17 + k.dport);
  }
};

struct FlowTableOptions {
  Ipv4 engine_addr{};
  std::uint16_t listen_port = 1;
  std::size_t max_flows = 1024;
  std::chrono::steady_clock::duration hold = std::chrono::seconds(120);
  std::chrono::steady_clock::duration stray_life = std::chrono::seconds(120);
};

class FlowTable {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Inbound { Rewritten, Refused };

  explicit FlowTable(FlowTableOptions options) : options_(options) {}

  // Rewrites a TCP packet from the watch toward the engine; Refused (packet untouched) when a new flow
  // would pass the cap.
  Inbound to_engine(std::span<std::uint8_t> packet, const Ipv4View& ip, Clock::time_point now);
  // Rewrites a TCP packet of the engine back toward the watch; false when no flow has its port.
  bool from_engine(std::span<std::uint8_t> packet, const Ipv4View& ip);
  // The watch's flow behind an accepted engine connection (its remote port), marking it accepted.
  std::optional<FlowKey> accept(std::uint16_t port);
  // The flow ended: its port is held for a while, then free again.
  void release(std::uint16_t port, Clock::time_point now);
  std::size_t size() const noexcept { return by_port_.size(); }

 private:
  struct Entry {
    FlowKey key;
    bool accepted = false;
    bool released = false;
    Clock::time_point since;
  };
  void expire(Clock::time_point now);
  std::optional<std::uint16_t> free_port();

  FlowTableOptions options_;
  std::unordered_map<FlowKey, std::uint16_t, FlowKeyHash> by_key_;
  std::unordered_map<std::uint16_t, Entry> by_port_;
  std::uint16_t next_port_ = 1024;
};

}  // namespace tarvelin::network_stack
