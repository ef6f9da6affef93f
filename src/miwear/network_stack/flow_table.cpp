/*
 * Gives each watch flow a port and rewrites packets in both directions with the help of two maps:
 * key to port for inbound packets, port to entry for the way back. to_engine adds to both maps
 * together and expire removes from both, while accept and release only change an entry's flags and
 * time. Expiry runs only when a new flow meets a full table, so size() can include flows whose
 * time is already up.
 */
#include "miwear/network_stack/flow_table.hpp"

namespace tarvelin::network_stack {

void FlowTable::expire(Clock::time_point now) {
  for (auto it = by_port_.begin(); it != by_port_.end();) {
    const Entry& e = it->second;
    const bool done =
        e.released ? now - e.since >= options_.hold : !e.accepted && now - e.since >= options_.stray_life;
    if (done) {
      auto k = by_key_.find(e.key);
      // The key is erased only if it still points at this port, so a mapping to another port would
      // survive.
      if (k != by_key_.end() && k->second == it->first) by_key_.erase(k);
      it = by_port_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::uint16_t> FlowTable::free_port() {
  // The bound of 64512 is the number of ports from 1024 to 65535, so each one is tried once before
  // giving up.
  for (int tries = 0; tries < 65536 - 1024; ++tries) {
    const std::uint16_t port = next_port_;
    next_port_ = next_port_ == 65535 ? 1024 : static_cast<std::uint16_t>(next_port_ + 1);
    if (port != options_.listen_port && !by_port_.count(port)) return port;
  }
  return std::nullopt;
}

FlowTable::Inbound FlowTable::to_engine(std::span<std::uint8_t> packet, const Ipv4View& ip,
                                        Clock::time_point now) {
  const FlowKey key{ip.src, src_port(packet, ip), ip.dst, dst_port(packet, ip)};
  auto found = by_key_.find(key);
  std::uint16_t port;
  // A released flow still routes: the engine may be finishing its close with the watch.
  if (found != by_key_.end()) {
    port = found->second;
    // Traffic restarts the stray timer of a flow not yet accepted; for accepted flows the time
    // matters only after release.
    if (!by_port_.at(port).accepted) by_port_.at(port).since = now;
  } else {
    if (by_port_.size() >= options_.max_flows) expire(now);
    auto fresh = by_port_.size() < options_.max_flows ? free_port() : std::nullopt;
    if (!fresh) return Inbound::Refused;
    port = *fresh;
    by_key_[key] = port;
    by_port_[port] = Entry{key, false, false, now};
  }
  // The key was taken from the packet above, before these writes replace the original destination
  // and source port.
  set_dst_addr(packet, ip, options_.engine_addr);
  set_dst_port(packet, ip, options_.listen_port);
  set_src_port(packet, ip, port);
  return Inbound::Rewritten;
}

bool FlowTable::from_engine(std::span<std::uint8_t> packet, const Ipv4View& ip) {
  auto it = by_port_.find(dst_port(packet, ip));
  if (it == by_port_.end() || src_port(packet, ip) != options_.listen_port) return false;
  const FlowKey& key = it->second.key;
  // The destination address needs no change, because to_engine left the watch's address in place
  // as source.
  set_src_addr(packet, ip, key.dst);
  set_src_port(packet, ip, key.dport);
  set_dst_port(packet, ip, key.sport);
  return true;
}

std::optional<FlowKey> FlowTable::accept(std::uint16_t port) {
  auto it = by_port_.find(port);
  if (it == by_port_.end()) return std::nullopt;
  it->second.accepted = true;
  return it->second.key;
}

void FlowTable::release(std::uint16_t port, Clock::time_point now) {
  auto it = by_port_.find(port);
  if (it == by_port_.end()) return;
  it->second.released = true;
  it->second.since = now;
}

}  // namespace tarvelin::network_stack
