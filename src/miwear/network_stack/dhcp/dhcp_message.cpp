/*
 * Translates between DHCP wire bytes and DhcpMessage, reading and writing multi-byte integers in
 * network byte order. Decoding checks the length once for the whole fixed part, then walks the
 * options entry by entry with a bounds check at each step. Encoding writes the fields in the same
 * order, so their offsets follow from the array sizes alone, and rejects options that the one-byte
 * length could not describe.
 */
#include "miwear/network_stack/dhcp/dhcp_message.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvelin::network_stack {

namespace {

// Does no bounds check: the caller guarantees that at + 3 is inside the span.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
         b[at + 3];
}

template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, std::span<const std::uint8_t> b, std::size_t at) {
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

template <std::size_t N>
void put(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& field) {
  out.insert(out.end(), field.begin(), field.end());
}

std::string ip_text(const Ipv4Addr& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

std::optional<std::uint8_t> DhcpMessage::message_type() const {
  auto it = options.find(dhcp_option::kMessageType);
  // A value of the wrong length is treated like a missing option, so callers have only one "no
  // type" case to handle.
  if (it == options.end() || it->second.size() != 1) return std::nullopt;
  return it->second[0];
}

Result<DhcpMessage> DhcpMessage::decode(std::span<const std::uint8_t> b) {
  // 236 + 4 = 240 bytes. The fixed reads below end with the cookie at 236 to 239, so this one test
  // covers them all.
  if (b.size() < kDhcpFixedSize + 4) {
    return CoreError::message(fmt::format("DHCP message too short ({} bytes)", b.size()));
  }
  DhcpMessage m;
  m.op = b[0];
  m.htype = b[1];
  m.hlen = b[2];
  m.hops = b[3];
  m.xid = be32(b, 4);
  m.secs = static_cast<std::uint16_t>(b[8] << 8 | b[9]);
  m.flags = static_cast<std::uint16_t>(b[10] << 8 | b[11]);
  take(m.ciaddr, b, 12);
  take(m.yiaddr, b, 16);
  take(m.siaddr, b, 20);
  take(m.giaddr, b, 24);
  take(m.chaddr, b, 28);
  take(m.sname, b, 44);
  take(m.file, b, 108);
  take(m.magic, b, 236);
  if (m.magic != kDhcpMagicCookie) return CoreError::message("DHCP message without the magic cookie");
  std::size_t at = kDhcpFixedSize + 4;
  while (at < b.size()) {
    const std::uint8_t code = b[at++];
    // Code 0 is padding: a single byte without a length, so it must be skipped before a length is
    // read.
    if (code == 0) continue;
    // Bytes after the end option are ignored. A message that simply runs out without one is
    // accepted too, by the return after the loop.
    if (code == dhcp_option::kEnd) return m;
    if (at >= b.size()) return CoreError::message(fmt::format("DHCP option {} has no length", code));
    const std::size_t len = b[at++];
    // With at = 250 and len = 4 in a 253-byte message, 254 > 253 and decoding fails before
    // anything is copied.
    if (at + len > b.size()) return CoreError::message(fmt::format("DHCP option {} runs past the end", code));
    // The entry is created even for length 0, so an empty option is still seen as present.
    auto& value = m.options[code];
    // Options of one code split over several entries are concatenated (RFC 3396).
    value.insert(value.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return m;
}

Result<std::vector<std::uint8_t>> DhcpMessage::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(kDhcpFixedSize + 4 + 64);
  out.insert(out.end(), {op, htype, hlen, hops});
  // Shifts of 24, 16, 8 and 0 put the most significant byte first, mirroring be32.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(xid >> shift));
  out.insert(out.end(), {static_cast<std::uint8_t>(secs >> 8), static_cast<std::uint8_t>(secs),
                         static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)});
  put(out, ciaddr);
  put(out, yiaddr);
  put(out, siaddr);
  put(out, giaddr);
  put(out, chaddr);
  put(out, sname);
  put(out, file);
  put(out, magic);
  for (const auto& [code, value] : options) {
    if (code == 0 || code == dhcp_option::kEnd) {
      return CoreError::message(fmt::format("DHCP option code {} cannot carry a value", code));
    }
    // The length field is one byte. A value that decode joined from several entries can exceed
    // this, and encoding it again then fails rather than splitting it.
    if (value.size() > 255) {
      return CoreError::message(
          fmt::format("DHCP option {} is {} bytes long (255 at most)", code, value.size()));
    }
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  out.push_back(dhcp_option::kEnd);
  return out;
}

std::string DhcpMessage::debug_text() const {
  std::string opts;
  for (const auto& [code, value] : options) {
    if (!opts.empty()) opts += ", ";
    opts += fmt::format("{}={}", code, hex(value));
  }
  // hlen comes from the wire and may be up to 255, while chaddr holds 16 bytes, so the printed
  // part is clamped to the array.
  return fmt::format(
      "DhcpMessage {{ op: {}, htype: {}, hlen: {}, hops: {}, xid: {:#010x}, secs: {}, flags: {:#06x}, "
      "ciaddr: {}, yiaddr: {}, siaddr: {}, giaddr: {}, chaddr: {}, options: [{}] }}",
      op, htype, hlen, hops, xid, secs, flags, ip_text(ciaddr), ip_text(yiaddr), ip_text(siaddr),
      ip_text(giaddr), hex(std::span(chaddr).first(std::min<std::size_t>(hlen, chaddr.size()))), opts);
}

}  // namespace tarvelin::network_stack
