/*
 * Turns link packets into bytes and back. Outgoing data takes one of two routes: a LinkPacket
 * built in memory and then serialised, or a frame opened with a blank header, changed in place by
 * the caller and sealed last. Both routes end in seal_frame_header, so the header layout and
 * checksum are written in one place. Incoming bytes go through parse_stream, and a Data payload
 * then through parse_data_payload, whose result must not outlive the bytes it views.
 */
#include "miwear/packet/link_packet.hpp"

#include <algorithm>
#include <string>

#include "miwear/packet/crc16.hpp"

namespace tarvelin::miwear {

namespace {

// Low byte first: the bytes 34 12 give 0x34 | 0x1200 = 0x1234. Nothing checks the bounds, so the
// caller makes sure that at + 1 lies inside b.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

Result<std::vector<LinkPacket>> fail(const char* text) { return CoreError::message(text); }

CoreError too_long(std::size_t payload) {
  return CoreError::message("Link packet payload of " + std::to_string(payload) + " bytes exceeds " +
                            std::to_string(kMaxLinkPayload));
}

}  // namespace

LinkPacketKind link_packet_kind_from_byte(std::uint8_t b) noexcept {
  switch (b & 0x0F) {
    case 1:
      return LinkPacketKind::Ack;
    case 2:
      return LinkPacketKind::SessionConfig;
    default:
      return LinkPacketKind::Data;
  }
}

std::string_view link_packet_kind_name(LinkPacketKind kind) noexcept {
  switch (kind) {
    case LinkPacketKind::Ack:
      return "Ack";
    case LinkPacketKind::SessionConfig:
      return "SessionConfig";
    case LinkPacketKind::Data:
      break;
  }
  return "Data";
}

DataChannel data_channel_from_byte(std::uint8_t b) noexcept {
  return (b >= 2 && b <= 9) ? static_cast<DataChannel>(b) : DataChannel::Pb;
}

std::string_view data_channel_name(DataChannel channel) noexcept {
  // Folding the byte first leaves just the named channels for the switch, even when a cast has put
  // another value into the enum.
  switch (data_channel_from_byte(static_cast<std::uint8_t>(channel))) {
    case DataChannel::Mass:
      return "Mass";
    case DataChannel::MassVoice:
      return "MassVoice";
    case DataChannel::FileSensor:
      return "FileSensor";
    case DataChannel::FileFitness:
      return "FileFitness";
    case DataChannel::OTA:
      return "OTA";
    case DataChannel::NetWork:
      return "NetWork";
    case DataChannel::Lyra:
      return "Lyra";
    case DataChannel::FileResearch:
      return "FileResearch";
    case DataChannel::Pb:
      break;
  }
  return "Pb";
}

std::string_view data_encryption_name(DataEncryption encryption) noexcept {
  return encryption == DataEncryption::Plain ? "Plain" : "Encrypted";
}

LinkPacket LinkPacket::new_data(std::uint8_t seq, DataChannel channel, DataEncryption encryption,
                                std::span<const std::uint8_t> data) {
  LinkPacket p;
  p.kind = LinkPacketKind::Data;
  p.seq = seq;
  // Room for the channel and encryption bytes as well, so the inserts do not reallocate. The size
  // is not limited here; serialize() refuses a payload that is too long.
  p.payload.reserve(data.size() + 2);
  p.payload.push_back(static_cast<std::uint8_t>(channel));
  p.payload.push_back(static_cast<std::uint8_t>(encryption));
  p.payload.insert(p.payload.end(), data.begin(), data.end());
  return p;
}

LinkPacket LinkPacket::ack(std::uint8_t seq) { return LinkPacket{{}, LinkPacketKind::Ack, seq}; }

Result<Bytes> LinkPacket::serialize() const {
  // Must come before sealing, which narrows the length to 16 bits: 65536 bytes would be written as
  // length 0.
  if (payload.size() > kMaxLinkPayload) return too_long(payload.size());
  Bytes out(kLinkHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + kLinkHeaderSize);
  // The payload is copied first because the CRC is computed from the bytes already in the frame.
  seal_frame_header(out, kind, seq);
  return out;
}

Result<std::vector<LinkPacket>> LinkPacket::parse_stream(std::span<const std::uint8_t> b) {
  std::vector<LinkPacket> out;
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    if (!(i + 1 < n && b[i] == kLinkMagic && b[i + 1] == kLinkMagic)) {
      // Looks for a single A5 from i + 1 on, so i moves forward each time, and the loop's test
      // then decides whether a pair stands there. With 00 A5 A5 the search goes from 0 to 1 and
      // finds the pair. Trailing bytes without an A5 fail the whole call, even after good packets.
      auto next = std::find(b.begin() + static_cast<std::ptrdiff_t>(i) + 1, b.end(), kLinkMagic);
      if (next == b.end()) return fail("Magic not found");
      i = static_cast<std::size_t>(next - b.begin());
      continue;
    }
    if (n - i < kLinkHeaderSize) return fail("Incomplete header");
    if (b[i] != kLinkMagic || b[i + 1] != kLinkMagic) return fail("Magic mismatch");
    const LinkPacketKind kind = link_packet_kind_from_byte(b[i + 2]);
    const std::uint8_t seq = b[i + 3];
    const std::size_t len = read_u16(b, i + 4);
    const std::uint16_t stored_crc = read_u16(b, i + 6);
    // Has to pass before subspan, which requires the range to lie inside b. For len 3 at least 11
    // bytes must remain from i.
    if (n - i < kLinkHeaderSize + len) return fail("Incomplete frame");
    auto payload = b.subspan(i + kLinkHeaderSize, len);
    // The CRC covers the payload alone, so a changed kind or seq byte is not noticed here.
    if (crc16_arc(payload) != stored_crc) return fail("CRC mismatch");
    out.push_back(LinkPacket{Bytes(payload.begin(), payload.end()), kind, seq});
    i += kLinkHeaderSize + len;
  }
  return out;
}

std::optional<DataPayload> LinkPacket::parse_data_payload(std::span<const std::uint8_t> payload) noexcept {
  if (payload.size() < 2) return std::nullopt;
  // An unknown channel byte is read as Pb, but an unknown encryption byte is refused, since it
  // decides whether the data must be decrypted.
  if (payload[1] != 1 && payload[1] != 2) return std::nullopt;
  return DataPayload{data_channel_from_byte(payload[0]), static_cast<DataEncryption>(payload[1]),
                     payload.subspan(2)};
}

bool operator==(const LinkPacket& a, const LinkPacket& b) noexcept {
  return a.kind == b.kind && a.seq == b.seq && a.payload == b.payload;
}

Result<Bytes> open_data_frame(DataChannel channel, DataEncryption encryption,
                              std::span<const std::uint8_t> data) {
  // The two extra bytes count as payload, so at most 65533 data bytes fit.
  if (data.size() + 2 > kMaxLinkPayload) return too_long(data.size() + 2);
  // The data is copied once, into room not zeroed first.
  Bytes frame;
  frame.reserve(kDataFrameOverhead + data.size());
  // Zeroes just the first 10 bytes. The header stays zero, without its magic, until
  // seal_frame_header fills it in.
  frame.resize(kDataFrameOverhead);
  frame[kLinkHeaderSize] = static_cast<std::uint8_t>(channel);
  frame[kLinkHeaderSize + 1] = static_cast<std::uint8_t>(encryption);
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// Call it after the last change to the payload: data encrypted later would no longer match the
// stored CRC.
void seal_frame_header(std::span<std::uint8_t> frame, LinkPacketKind kind, std::uint8_t seq) noexcept {
  const auto payload = frame.subspan(kLinkHeaderSize);
  const auto len = static_cast<std::uint16_t>(payload.size());
  const std::uint16_t crc = crc16_arc(payload);
  frame[0] = kLinkMagic;
  frame[1] = kLinkMagic;
  frame[2] = static_cast<std::uint8_t>(kind);
  frame[3] = seq;
  // Low byte first, as read_u16 expects: a payload of 300 bytes (0x012C) is stored as 2C 01.
  frame[4] = static_cast<std::uint8_t>(len & 0xFF);
  frame[5] = static_cast<std::uint8_t>(len >> 8);
  frame[6] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[7] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace tarvelin::miwear
