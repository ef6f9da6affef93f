// Link packets: CRC-16/ARC, wire form, the all-or-nothing run reader, kinds, channels and data payloads.

#include "miwear/packet/link_packet.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hex_util.hpp"
#include "miwear/packet/crc16.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::concat;
using test_util::hex;
using test_util::text_bytes;
using test_util::to_hex;

// The bitwise definition, kept apart from the table-driven implementation.
std::uint16_t crc16_arc_bitwise(std::span<const std::uint8_t> bytes) {
  // The register starts at zero and nothing is inverted at the end, so empty input gives 0x0000,
  // the same value as the "" row in KnownValues.
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // Bits leave at the low end. When the one shifted out is 1, the reflected polynomial 0xA001 is
    // XORed in, so a register of 0x0001 becomes 0xA001 and one of 0x0002 becomes 0x0001.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

TEST(Crc16Arc, KnownValues) {
  struct Row {
    std::string input;
    std::uint16_t crc;
  };
  for (const Row& row : std::vector<Row>{{"123456789", 0xBB3D}, {"", 0x0000}, {"abc", 0x9738}}) {
    EXPECT_EQ(crc16_arc(text_bytes(row.input)), row.crc) << row.input;
  }
}

TEST(Crc16Arc, MatchesTheBitwiseDefinitionOnRandomInput) {
  // A fixed seed makes each run draw the same data, so a failing round can be repeated. Lengths
  // run from 0 to 299, which lets empty input occur too.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes data(rng() % 300);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(crc16_arc(data), crc16_arc_bitwise(data)) << to_hex(data);
  }
}

TEST(LinkPacket, SerialisesTheExamplesOfTheWireForm) {
  // An Ack is a bare eight-byte header: magic A5 A5, kind 01, sequence 2A, a zero length and a
  // zero CRC, since the CRC of no payload is 0.
  EXPECT_EQ(to_hex(*LinkPacket::ack(0x2A).serialize()), "A5 A5 01 2A 00 00 00 00");
  // The length 04 00 is little-endian and counts the channel byte 07, the encryption byte 01 and
  // the two data bytes 45 00. The CRC sits between the length and the payload.
  EXPECT_EQ(
      to_hex(*LinkPacket::new_data(5, DataChannel::NetWork, DataEncryption::Plain, hex("45 00")).serialize()),
      "A5 A5 03 05 04 00 62 24 07 01 45 00");
}

TEST(LinkPacket, OpenAndSealBuildsTheSameFrameAsNewDataAndSerialize) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    Bytes data(rng() % 2000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto seq = static_cast<std::uint8_t>(rng());
    // The frame is built in two steps: opening it takes the channel, encryption and data, and
    // sealing it later supplies the kind and sequence number. The result must match, byte for
    // byte, the frame that new_data and serialize make in one go.
    auto frame = open_data_frame(DataChannel::Mass, DataEncryption::Encrypted, data);
    ASSERT_TRUE(frame);
    seal_frame_header(*frame, LinkPacketKind::Data, seq);
    EXPECT_EQ(*frame,
              *LinkPacket::new_data(seq, DataChannel::Mass, DataEncryption::Encrypted, data).serialize());
  }
}

TEST(LinkPacket, RefusesPayloadsTheLengthFieldCannotHold) {
  // The length field has 16 bits, so 65535 payload bytes are the most a frame can announce. With
  // the eight header bytes the whole frame is then 65543 bytes long.
  LinkPacket largest{Bytes(kMaxLinkPayload, 0x11), LinkPacketKind::Data, 1};
  auto ok = largest.serialize();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), kMaxLinkPayload + 8);
  EXPECT_EQ(to_hex(std::span(*ok).subspan(4, 2)), "FF FF");

  LinkPacket too_big{Bytes(kMaxLinkPayload + 1, 0), LinkPacketKind::Data, 1};
  auto refused = too_big.serialize();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().plain_text(), "Link packet payload of 65536 bytes exceeds 65535");
  // Here the limit applies to the data plus its channel and encryption bytes. So 65534 data bytes
  // need a length of 65536 and are refused, while 65533 bytes fill the field exactly.
  EXPECT_FALSE(open_data_frame(DataChannel::Pb, DataEncryption::Plain, Bytes(kMaxLinkPayload - 1, 0)));
  EXPECT_TRUE(open_data_frame(DataChannel::Pb, DataEncryption::Plain, Bytes(kMaxLinkPayload - 2, 0)));
}

const Bytes kAck7 = hex("A5 A5 01 07 00 00 00 00");
const Bytes kNet5 = hex("A5 A5 03 05 04 00 62 24 07 01 45 00");

TEST(LinkPacket, ParseStreamReadsEveryPacketOrFailsWhole) {
  struct Row {
    const char* name;
    Bytes run;
    std::vector<std::uint8_t> seqs;  // of the packets read, when it succeeds
    const char* error;               // or the failure text
  };
  // Stray bytes are skipped only when a packet follows them; left over at the end, they fail the
  // whole run. In the "length beyond the run" row the header announces 9 payload bytes but 4
  // follow. The last row shows that a good packet is not returned when a later one is bad.
  const std::vector<Row> rows = {
      {"empty run", {}, {}, nullptr},
      {"leading bytes skipped", concat({hex("00 11"), kNet5}), {5}, nullptr},
      {"bytes between packets skipped", concat({kNet5, hex("5A"), kAck7}), {5, 7}, nullptr},
      {"two adjacent packets", concat({kAck7, kNet5}), {7, 5}, nullptr},
      {"trailing byte without magic", concat({kNet5, hex("00")}), {}, "Magic not found"},
      {"only stray bytes", hex("00 11 22"), {}, "Magic not found"},
      {"a lone A5 at the end", concat({kNet5, hex("A5")}), {}, "Magic not found"},
      {"magic with three bytes", hex("A5 A5 03 05 04"), {}, "Incomplete header"},
      {"length beyond the run", hex("A5 A5 03 05 09 00 62 24 07 01 45 00"), {}, "Incomplete frame"},
      {"bad CRC", hex("A5 A5 03 05 04 00 62 25 07 01 45 00"), {}, "CRC mismatch"},
      {"good packet then bad CRC",
       concat({kAck7, hex("A5 A5 03 05 04 00 00 00 07 01 45 00")}),
       {},
       "CRC mismatch"},
  };
  for (const Row& row : rows) {
    auto r = LinkPacket::parse_stream(row.run);
    // A null error text marks a row that must succeed. Failing rows stop here because there is no
    // packet list to read.
    if (row.error) {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().plain_text(), row.error) << row.name;
      continue;
    }
    ASSERT_TRUE(r) << row.name << ": " << r.error().plain_text();
    std::vector<std::uint8_t> seqs;
    for (const auto& p : *r) seqs.push_back(p.seq);
    EXPECT_EQ(seqs, row.seqs) << row.name;
  }
  // The rows above compare sequence numbers alone, so this compares whole packets with ones built
  // directly.
  auto two = LinkPacket::parse_stream(concat({kNet5, kAck7}));
  EXPECT_EQ((*two)[0], LinkPacket::new_data(5, DataChannel::NetWork, DataEncryption::Plain, hex("45 00")));
  EXPECT_EQ((*two)[1], LinkPacket::ack(7));
}

TEST(LinkPacket, OnlyTheLowNibbleOfTheKindCounts) {
  struct Row {
    std::uint8_t byte;
    LinkPacketKind kind;
  };
  // The high nibble is dropped, so 0x13 and 0xF3 both read as 3, Data. A low nibble of 0 names
  // none of the three kinds and falls back to Data.
  for (const Row& row : std::vector<Row>{{0x01, LinkPacketKind::Ack},
                                         {0x11, LinkPacketKind::Ack},
                                         {0x21, LinkPacketKind::Ack},
                                         {0x02, LinkPacketKind::SessionConfig},
                                         {0x03, LinkPacketKind::Data},
                                         {0x13, LinkPacketKind::Data},
                                         {0x00, LinkPacketKind::Data},
                                         {0xF3, LinkPacketKind::Data}}) {
    EXPECT_EQ(link_packet_kind_from_byte(row.byte), row.kind) << int(row.byte);
    // With no payload the CRC stays 0 whatever the kind byte is, because it does not cover the
    // header. That is why byte 2 can be overwritten without making the frame unreadable.
    auto frame = hex("A5 A5 00 09 00 00 00 00");
    frame[2] = row.byte;
    EXPECT_EQ((*LinkPacket::parse_stream(frame))[0].kind, row.kind) << int(row.byte);
  }
  EXPECT_EQ(link_packet_kind_name(LinkPacketKind::Ack), "Ack");
  EXPECT_EQ(link_packet_kind_name(LinkPacketKind::SessionConfig), "SessionConfig");
  EXPECT_EQ(link_packet_kind_name(LinkPacketKind::Data), "Data");
}

TEST(LinkPacket, DataPayloadChannelsAndEncryption) {
  struct Row {
    Bytes payload;
    bool readable;
    const char* channel;
    const char* encryption;
    std::size_t data_size;
  };
  // The first byte is the channel and the second the encryption; the rest is data. Unknown
  // channels such as 0A and FF are read as Pb, but an encryption byte other than 1 or 2 makes the
  // payload unreadable, as does having fewer than two bytes.
  const std::vector<Row> rows = {
      {hex("00 01 AA BB"), true, "Pb", "Plain", 2},   {hex("01 01"), true, "Pb", "Plain", 0},
      {hex("0A 02 AA"), true, "Pb", "Encrypted", 1},  {hex("FF 02 AA"), true, "Pb", "Encrypted", 1},
      {hex("02 01 AA"), true, "Mass", "Plain", 1},    {hex("03 01"), true, "MassVoice", "Plain", 0},
      {hex("04 01"), true, "FileSensor", "Plain", 0}, {hex("05 01"), true, "FileFitness", "Plain", 0},
      {hex("06 01"), true, "OTA", "Plain", 0},        {hex("07 01 45 00"), true, "NetWork", "Plain", 2},
      {hex("08 02"), true, "Lyra", "Encrypted", 0},   {hex("09 02"), true, "FileResearch", "Encrypted", 0},
      {hex("07 03 45"), false, nullptr, nullptr, 0},  {hex("07 00"), false, nullptr, nullptr, 0},
      {hex("07"), false, nullptr, nullptr, 0},        {{}, false, nullptr, nullptr, 0},
  };
  for (const Row& row : rows) {
    auto p = LinkPacket::parse_data_payload(row.payload);
    ASSERT_EQ(p.has_value(), row.readable) << to_hex(row.payload);
    // Unreadable rows hold null names, so they must not reach the comparisons below.
    if (!p) continue;
    EXPECT_EQ(data_channel_name(p->channel), row.channel) << to_hex(row.payload);
    EXPECT_EQ(data_encryption_name(p->encryption), row.encryption) << to_hex(row.payload);
    EXPECT_EQ(p->data.size(), row.data_size) << to_hex(row.payload);
  }
  // The name functions also accept values outside the enumerations: an unknown encryption is named
  // Encrypted and an unknown channel Pb.
  EXPECT_EQ(data_encryption_name(static_cast<DataEncryption>(7)), "Encrypted");
  EXPECT_EQ(data_channel_name(static_cast<DataChannel>(12)), "Pb");
}

}  // namespace
}  // namespace tarvelin::miwear
