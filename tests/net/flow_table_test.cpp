/*
 * Drives the address translation between the watch and the engine with handmade TCP packets.
 * to_engine redirects a watch packet to the engine's listening port under a source port that
 * stands for the flow, and from_engine uses that port to restore the original peer in the answer.
 * accept returns the flow's original key for such a port, and release starts the wait before its
 * place is free. Times are passed in as arguments, so waits of two minutes cost nothing.
 */
#include "miwear/network_stack/flow_table.hpp"

#include <gtest/gtest.h>

#include "tools/checksum.hpp"

namespace tarvelin::network_stack {
namespace {

using namespace std::chrono_literals;
using Clock = FlowTable::Clock;

constexpr Ipv4 kEngine{10, 1, 10, 1};
constexpr Ipv4 kWatch{10, 1, 10, 2};

// Builds a bare SYN: 20 bytes of IP header and 20 of TCP. The checksums come last because they
// cover the other fields, and their own fields must still be zero at that point.
Packet tcp(const Ipv4& src, std::uint16_t sport, const Ipv4& dst, std::uint16_t dport) {
  Packet p(40, 0);
  p[0] = 0x45;
  put_be16(p, 2, 40);
  p[8] = 64;
  p[9] = kProtoTcp;
  std::copy(src.begin(), src.end(), p.begin() + 12);
  std::copy(dst.begin(), dst.end(), p.begin() + 16);
  put_be16(p, 20, sport);
  put_be16(p, 22, dport);
  p[32] = 0x50;
  p[33] = 0x02;
  put_be16(p, 10, internet_checksum(std::span(p).first(20)));
  put_be16(p, 36, transport_checksum(src, dst, kProtoTcp, std::span(p).subspan(20)));
  return p;
}

struct Rewritten {
  Ipv4 src, dst;
  std::uint16_t sport, dport;
  bool checksums_ok;
};

// Both sums include their own checksum field, so zero means valid. A packet that no longer parses
// makes value() throw, which fails the test.
Rewritten look(const Packet& p) {
  auto ip = parse_ipv4(p).value();
  const bool ok = internet_checksum(std::span(p).first(20)) == 0 &&
                  transport_checksum(ip.src, ip.dst, kProtoTcp, std::span(p).subspan(20)) == 0;
  return {ip.src, ip.dst, src_port(p, ip), dst_port(p, ip), ok};
}

FlowTableOptions options(std::size_t max_flows = 8) {
  FlowTableOptions o;
  o.engine_addr = kEngine;
  o.listen_port = 1;
  o.max_flows = max_flows;
  return o;
}

TEST(FlowTable, MapsEachWatchFlowToAPortOfItsOwnAndBack) {
  FlowTable table(options());
  const auto now = Clock::now();
  Packet a = tcp(kWatch, 40000, {93, 184, 216, 34}, 443);
  Packet b = tcp(kWatch, 40001, {1, 1, 1, 1}, 80);
  // The packet is rewritten in place, which is why the repeat further down builds a new one
  // instead of passing this one again.
  ASSERT_EQ(table.to_engine(a, parse_ipv4(a).value(), now), FlowTable::Inbound::Rewritten);
  ASSERT_EQ(table.to_engine(b, parse_ipv4(b).value(), now), FlowTable::Inbound::Rewritten);
  const auto ra = look(a), rb = look(b);
  EXPECT_EQ(ra.dst, kEngine);
  EXPECT_EQ(ra.dport, 1);
  EXPECT_EQ(ra.src, kWatch);
  // The engine sees both flows coming from the watch's address to one port, so the source port is
  // all that tells them apart.
  EXPECT_NE(ra.sport, rb.sport);
  EXPECT_TRUE(ra.checksums_ok);

  // The same flow again keeps its port; the engine's answer goes back to the original peer.
  Packet again = tcp(kWatch, 40000, {93, 184, 216, 34}, 443);
  table.to_engine(again, parse_ipv4(again).value(), now);
  EXPECT_EQ(look(again).sport, ra.sport);
  Packet answer = tcp(kEngine, 1, kWatch, ra.sport);
  ASSERT_TRUE(table.from_engine(answer, parse_ipv4(answer).value()));
  const auto back = look(answer);
  EXPECT_EQ(back.src, (Ipv4{93, 184, 216, 34}));
  EXPECT_EQ(back.sport, 443);
  EXPECT_EQ(back.dport, 40000);
  EXPECT_TRUE(back.checksums_ok);

  auto key = table.accept(ra.sport);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->dst, (Ipv4{93, 184, 216, 34}));
  EXPECT_EQ(key->dport, 443);

  // No flow was given port 65000, so there is no peer to restore.
  Packet stray = tcp(kEngine, 1, kWatch, 65000);
  EXPECT_FALSE(table.from_engine(stray, parse_ipv4(stray).value()));
}

TEST(FlowTable, HoldsAReleasedPortForTwiceTheSegmentLifeAndCapsTheFlows) {
  FlowTable table(options(2));
  const auto t0 = Clock::now();
  Packet a = tcp(kWatch, 1000, {8, 8, 8, 8}, 53);
  Packet b = tcp(kWatch, 1001, {8, 8, 8, 8}, 53);
  Packet c = tcp(kWatch, 1002, {8, 8, 8, 8}, 53);
  table.to_engine(a, parse_ipv4(a).value(), t0);
  table.to_engine(b, parse_ipv4(b).value(), t0);
  const auto port_a = look(a).sport;
  // Both flows are accepted so that neither can be dropped as never accepted; only the release
  // below can make room.
  table.accept(port_a);
  table.accept(look(b).sport);
  EXPECT_EQ(table.to_engine(c, parse_ipv4(c).value(), t0), FlowTable::Inbound::Refused);

  table.release(port_a, t0);
  // Still routed while the engine finishes its close, and not yet free.
  Packet late = tcp(kEngine, 1, kWatch, port_a);
  EXPECT_TRUE(table.from_engine(late, parse_ipv4(late).value()));
  // The place is still held at 119 s and free at exactly 120 s. The other flow stays open
  // throughout, so the place that c gets is the released one.
  EXPECT_EQ(table.to_engine(c, parse_ipv4(c).value(), t0 + 119s), FlowTable::Inbound::Refused);
  EXPECT_EQ(table.to_engine(c, parse_ipv4(c).value(), t0 + 120s), FlowTable::Inbound::Rewritten);
  EXPECT_NE(look(c).sport, port_a);  // ports are handed out in turn, not reused at once
}

TEST(FlowTable, ForgetsAFlowTheEngineNeverAccepted) {
  FlowTable table(options(1));
  const auto t0 = Clock::now();
  Packet a = tcp(kWatch, 1000, {8, 8, 8, 8}, 53);
  Packet b = tcp(kWatch, 1001, {8, 8, 8, 8}, 53);
  table.to_engine(a, parse_ipv4(a).value(), t0);
  // With room for a single flow, b gets in only once a is forgotten. Nothing accepts or releases
  // a, so time alone must do it, somewhere after 60 s and by 121 s.
  EXPECT_EQ(table.to_engine(b, parse_ipv4(b).value(), t0 + 60s), FlowTable::Inbound::Refused);
  EXPECT_EQ(table.to_engine(b, parse_ipv4(b).value(), t0 + 121s), FlowTable::Inbound::Rewritten);
}

}  // namespace
}  // namespace tarvelin::network_stack
