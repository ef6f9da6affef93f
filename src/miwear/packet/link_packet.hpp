#pragma once
// Link packets: the 8-byte header (A5 A5, kind, seq, little-endian payload length and CRC-16/ARC of the
// payload) and the payload. Pure data: no state, no input or output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::miwear {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kLinkMagic = 0xA5;
inline constexpr std::size_t kLinkHeaderSize = 8;
inline constexpr std::size_t kMaxLinkPayload = 0xFFFF;

enum class LinkPacketKind : std::uint8_t { Ack = 1, SessionConfig = 2, Data = 3 };

// Only the low nibble counts: 1 is Ack, 2 SessionConfig, anything else Data (0x13 is Data, 0x21 Ack).
LinkPacketKind link_packet_kind_from_byte(std::uint8_t b) noexcept;
// "Ack", "SessionConfig" or "Data".
std::string_view link_packet_kind_name(LinkPacketKind kind) noexcept;

enum class DataChannel : std::uint8_t {
  Pb = 1,
  Mass = 2,
  MassVoice = 3,
  FileSensor = 4,
  FileFitness = 5,
  OTA = 6,
  NetWork = 7,
  Lyra = 8,
  FileResearch = 9,
};

// 2 to 9 keep their value; every other byte (0, 1, 10 to 255) reads as Pb.
DataChannel data_channel_from_byte(std::uint8_t b) noexcept;
// The channel's name as read ("Pb" for a byte outside 2 to 9).
std::string_view data_channel_name(DataChannel channel) noexcept;

enum class DataEncryption : std::uint8_t { Plain = 1, Encrypted = 2 };

// "Plain" for 1, "Encrypted" for every other value.
std::string_view data_encryption_name(DataEncryption encryption) noexcept;

// The parts of a Data packet's payload; `data` views the bytes after the channel and encryption bytes.
struct DataPayload {
  DataChannel channel;
  DataEncryption encryption;
  std::span<const std::uint8_t> data;
};

struct LinkPacket {
  Bytes payload;
  LinkPacketKind kind = LinkPacketKind::Data;
  std::uint8_t seq = 0;

  // Kind Data: payload = channel byte, encryption byte, data.
  static LinkPacket new_data(std::uint8_t seq, DataChannel channel, DataEncryption encryption,
                             std::span<const std::uint8_t> data);
  // Kind Ack with an empty payload: A5 A5 01 seq 00 00 00 00 once serialised.
  static LinkPacket ack(std::uint8_t seq);

  // The wire form, allocated at its final size (8 + payload). A payload over 65535 bytes cannot be
  // described by the length field and is refused.
  Result<Bytes> serialize() const;

  // Every packet of a run holding zero or more packets, skipping bytes before and between them. All or
  // nothing: fails with exactly one of "Magic not found", "Incomplete header", "Magic mismatch",
  // "Incomplete frame", "CRC mismatch" and then returns no packet.
  static Result<std::vector<LinkPacket>> parse_stream(std::span<const std::uint8_t> bytes);

  // Channel, encryption and data of a Data payload; empty when the payload is shorter than 2 bytes or the
  // encryption byte is neither 1 nor 2. The data views `payload`.
  static std::optional<DataPayload> parse_data_payload(std::span<const std::uint8_t> payload) noexcept;
};

bool operator==(const LinkPacket& a, const LinkPacket& b) noexcept;

// A Data frame with its payload in place and the header still blank. The data bytes start at
// kDataFrameOverhead, so a caller may transform them in place (encrypt) before sealing. Refuses data
// that would make the payload longer than 65535 bytes.
inline constexpr std::size_t kDataFrameOverhead = kLinkHeaderSize + 2;
Result<Bytes> open_data_frame(DataChannel channel, DataEncryption encryption,
                              std::span<const std::uint8_t> data);

// Writes magic, kind, seq, length and CRC for the payload that follows the header. `frame` holds at
// least the header and at most 65535 payload bytes.
void seal_frame_header(std::span<std::uint8_t> frame, LinkPacketKind kind, std::uint8_t seq) noexcept;

}  // namespace tarvelin::miwear
