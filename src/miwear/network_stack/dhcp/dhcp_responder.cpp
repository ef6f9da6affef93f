/*
 * Turns a payload from the watch into a DHCP answer without keeping any state between requests.
 * The payload is narrowed step by step, from optional Ethernet frame to IPv4, UDP and DHCP
 * message, and each step can end the attempt with "no reply". What remains is decoded, answered by
 * dhcp_reply_message, encoded and wrapped in a broadcast UDP packet. answer_dhcp adds the sending
 * and tells its caller whether the payload was consumed.
 */
#include "miwear/network_stack/dhcp/dhcp_responder.hpp"

#include "logger/log.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr const char* kTarget = "app_lib::miwear::network_stack::dhcp";
constexpr std::uint16_t kServerPort = 67;
constexpr std::uint16_t kClientPort = 68;
constexpr std::size_t kEthernetHeader = 14;
constexpr Ipv4 kBroadcast{255, 255, 255, 255};

std::vector<std::uint8_t> addr_bytes(const Ipv4& a) { return {a.begin(), a.end()}; }

// The IPv4 packet inside the payload: bare, or in an Ethernet frame of type 0x0800.
Result<std::span<const std::uint8_t>> ipv4_of_payload(std::span<const std::uint8_t> payload) {
  // The high nibble of the first byte is the IP version, so 0x45 gives 4 and the payload is taken
  // as bare IPv4. Reading it requires a payload that is not empty, which dhcp_bytes checks first.
  if (payload[0] >> 4 == 4) return payload;
  if (payload.size() < kEthernetHeader + 20) return CoreError::message("Ethernet frame too short");
  if (be16(payload, 12) != 0x0800) {
    return CoreError::message(fmt::format("Ethernet type {:#06x} is not IPv4", be16(payload, 12)));
  }
  return payload.subspan(kEthernetHeader);
}

// The DHCP message of a request to this server, or nothing.
std::optional<std::span<const std::uint8_t>> dhcp_bytes(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  auto packet = ipv4_of_payload(payload);
  // Carries a framing error over into the same result type, so both kinds of failure reach the one
  // warning below.
  Result<Ipv4View> ip = packet ? parse_ipv4(*packet) : Result<Ipv4View>(packet.error());
  if (!ip) {
    TLOG_WARN(kTarget, "[Dhcp] Failed to parse packet! err: {}", ip.error().full_text());
    return std::nullopt;
  }
  // The UDP header takes 8 bytes. Requiring them here keeps the port reads in range and the
  // subtraction in the final subspan from wrapping.
  if (ip->protocol != kProtoUdp || ip->fragment || ip->payload_len() < 8) return std::nullopt;
  const auto sport = src_port(*packet, *ip);
  const auto dport = dst_port(*packet, *ip);
  if (sport != kClientPort && dport != kServerPort) return std::nullopt;
  TLOG_INFO(kTarget, "[Dhcp] Start dhcp process...");
  // Located through the header length, so a header with options does not shift the message.
  return packet->subspan(ip->header_len + 8, ip->payload_len() - 8);
}

}  // namespace

DhcpMessage dhcp_reply_message(const DhcpMessage& request) {
  DhcpMessage reply;
  reply.op = kBootReply;
  reply.htype = request.htype;
  reply.hlen = request.hlen;
  reply.hops = request.hops;
  // The client matches a reply to its request by this transaction id, so it has to be echoed
  // unchanged.
  reply.xid = request.xid;
  reply.yiaddr = kWatchAddr;
  reply.siaddr = kHostAddr;
  reply.chaddr = request.chaddr;
  reply.sname = request.sname;
  reply.file = request.file;
  reply.magic = request.magic;
  if (auto type = request.message_type()) {
    if (*type == dhcp_type::kDiscover) reply.options[dhcp_option::kMessageType] = {dhcp_type::kOffer};
    if (*type == dhcp_type::kRequest) reply.options[dhcp_option::kMessageType] = {dhcp_type::kAck};
  }
  reply.options[dhcp_option::kSubnetMask] = addr_bytes(kSubnetMask);
  reply.options[dhcp_option::kRouter] = addr_bytes(kHostAddr);
  // The option holds a 32-bit number in network byte order, and ipv4_of produces just that:
  // 0x100E0000 becomes the bytes 16, 14, 0, 0.
  reply.options[dhcp_option::kLeaseTime] = addr_bytes(ipv4_of(kLeaseSeconds));
  reply.options[dhcp_option::kServerId] = addr_bytes(kHostAddr);
  return reply;
}

std::optional<Packet> dhcp_reply_packet(std::span<const std::uint8_t> payload) {
  auto bytes = dhcp_bytes(payload);
  if (!bytes) return std::nullopt;
  auto request = DhcpMessage::decode(*bytes);
  if (!request) return std::nullopt;
  TLOG_INFO(kTarget, "[Dhcp] dhcp message: {}", request->debug_text());
  if (request->op == kBootReply) return std::nullopt;
  if (request->op != kBootRequest) {
    TLOG_ERROR(kTarget, "[Dhcp] Unknown dhcp request err: {}", request->op);
    return std::nullopt;
  }
  // Releases, declines and informs get no answer: an offer in reply to them would only confuse a client.
  const auto type = request->message_type();
  // A request without a usable type passes this test and gets a reply that has no message type
  // option either.
  if (type && *type != dhcp_type::kDiscover && *type != dhcp_type::kRequest) return std::nullopt;
  const DhcpMessage reply = dhcp_reply_message(*request);
  TLOG_INFO(kTarget, "[Dhcp] dhcp reply message: {}", reply.debug_text());
  auto encoded = reply.encode();
  if (!encoded) {
    TLOG_ERROR(kTarget, "[Dhcp] Reply encode fail! err: {}", encoded.error().full_text());
    return std::nullopt;
  }
  // Broadcast reaches a client that has no address configured yet.
  return build_udp_packet(kHostAddr, kServerPort, kBroadcast, kClientPort, *encoded);
}

asio::awaitable<bool> answer_dhcp(std::span<const std::uint8_t> payload, const PacketSend& send) {
  auto reply = dhcp_reply_packet(payload);
  if (!reply) co_return false;
  // The reply lives in this coroutine's frame, so the span given to send stays valid until the
  // await completes.
  auto sent = co_await send(*reply);
  if (!sent) TLOG_ERROR(kTarget, "[Dhcp] Error sending dhcp packet: {}", sent.error().full_text());
  co_return true;
}

}  // namespace tarvelin::network_stack
