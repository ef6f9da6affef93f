// The streaming frame reader: chunk boundaries, skipped bytes, CRC resynchronisation, stray magic, and a
// seeded fuzz run over random split points and garbage.

#include "miwear/packet/frame_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hex_util.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::concat;
using test_util::hex;

const Bytes kAck7 = hex("A5 A5 01 07 00 00 00 00");
const Bytes kNet5 = hex("A5 A5 03 05 04 00 62 24 07 01 45 00");

std::vector<std::uint8_t> seqs_of(const std::vector<LinkPacket>& packets) {
  std::vector<std::uint8_t> out;
  for (const auto& p : packets) out.push_back(p.seq);
  return out;
}

TEST(LinkFrameReader, ChunkBoundaries) {
  struct Row {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::vector<std::uint8_t>> seqs_per_chunk;
    bool idle_after;
  };
  const std::vector<Row> rows = {
      {"ack alone in one chunk", {kAck7}, {{7}}, true},
      {"packet split over two chunks",
       {Bytes(kNet5.begin(), kNet5.begin() + 5), Bytes(kNet5.begin() + 5, kNet5.end())},
       {{}, {5}},
       true},
      {"two packets in one chunk", {concat({kNet5, kAck7})}, {{5, 7}}, true},
      {"leading bytes then a packet", {concat({hex("00 11"), kNet5})}, {{5}}, true},
      {"stray bytes then a packet later", {hex("5A 01 02 03"), kAck7}, {{}, {7}}, true},
      {"header split byte by byte",
       {hex("A5"), hex("A5"), hex("01"), hex("07 00"), hex("00 00"), hex("00")},
       {{}, {}, {}, {}, {}, {7}},
       true},
      {"packet and the start of the next", {concat({kAck7, hex("A5 A5 03")})}, {{7}}, false},
  };
  for (const Row& row : rows) {
    LinkFrameReader reader;
    for (std::size_t i = 0; i < row.chunks.size(); ++i) {
      EXPECT_EQ(seqs_of(reader.feed(row.chunks[i]).packets), row.seqs_per_chunk[i])
          << row.name << " chunk " << i;
    }
    EXPECT_EQ(reader.idle(), row.idle_after) << row.name;
  }
}

TEST(LinkFrameReader, ResynchronisesAfterACrcFailureInsteadOfDroppingWhatFollows) {
  LinkFrameReader reader;
  auto broken = kNet5;
  broken[11] ^= 0xFF;
  auto batch = reader.feed(concat({kAck7, broken, kNet5, kAck7}));
  EXPECT_EQ(seqs_of(batch.packets), (std::vector<std::uint8_t>{7, 5, 7}));
  EXPECT_EQ(batch.crc_failures, 1u);
  EXPECT_TRUE(reader.idle());
}

TEST(LinkFrameReader, AStrayA5BeforeAFrameDoesNotTurnItIntoAnother) {
  struct Row {
    const char* name;
    Bytes stream;
    std::vector<std::uint8_t> seqs;
    std::vector<LinkPacketKind> kinds;
  };
  const std::vector<Row> rows = {
      // Read from the first A5, each of these is a CRC-valid Data frame that swallows the Ack.
      {"A5 before Ack 0", hex("A5 A5 A5 01 00 00 00 00 00 00"), {0}, {LinkPacketKind::Ack}},
      {"A5 before Ack 1", hex("A5 A5 A5 01 01 00 00 00 00 00"), {1}, {LinkPacketKind::Ack}},
      {"two A5s before Ack 0", hex("A5 A5 A5 A5 01 00 00 00 00 00 00"), {0}, {LinkPacketKind::Ack}},
      {"A5 before a data frame", concat({hex("A5"), kNet5, hex("00")}), {5}, {LinkPacketKind::Data}},
      // A frame whose kind byte really is A5 is still read when the later pair is no frame.
      {"kind byte A5", hex("A5 A5 A5 09 01 00 00 05 0C"), {9}, {LinkPacketKind::Data}},
  };
  for (const Row& row : rows) {
    LinkFrameReader reader;
    auto stream = row.stream;
    auto packets = reader.feed(stream).packets;
    EXPECT_EQ(seqs_of(packets), row.seqs) << row.name;
    std::vector<LinkPacketKind> kinds;
    for (const auto& p : packets) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, row.kinds) << row.name;
  }
}

TEST(LinkFrameReader, StrayMagicHoldsFramesOnlyUntilItsLengthIsInThenDeliversThem) {
  // A stray header promising 1000 bytes, then two real frames: they wait until 1008 bytes have arrived,
  // then the stray header fails its CRC and both frames come out.
  const Bytes stray = hex("A5 A5 03 00 E8 03 12 34");
  LinkFrameReader reader;
  EXPECT_TRUE(reader.feed(concat({stray, kNet5, kAck7})).packets.empty());
  EXPECT_TRUE(reader.feed(Bytes(1000 - kNet5.size() - kAck7.size() - 1, 0)).packets.empty());
  auto batch = reader.feed(hex("00"));
  EXPECT_EQ(seqs_of(batch.packets), (std::vector<std::uint8_t>{5, 7}));
  EXPECT_EQ(batch.crc_failures, 1u);
  EXPECT_TRUE(reader.idle());
}

TEST(LinkFrameReader, ALengthAboveTheBoundIsRefusedAtOnce) {
  LinkFrameReader reader(1024);
  auto batch = reader.feed(concat({hex("A5 A5 03 00 FF FF 12 34"), kNet5}));
  EXPECT_EQ(seqs_of(batch.packets), std::vector<std::uint8_t>{5});
  EXPECT_EQ(batch.oversized, 1u);
  // A frame at the bound itself is still read.
  Bytes payload(1024, 0x42);
  auto full = LinkPacket{payload, LinkPacketKind::Data, 9}.serialize();
  EXPECT_EQ(seqs_of(reader.feed(*full).packets), std::vector<std::uint8_t>{9});
}

struct FuzzStream {
  std::vector<LinkPacket> frames;
  Bytes bytes;
};

// Frames of random kinds and sizes with random garbage (including stray headers) before each of them,
// and a tail long enough to resolve any stray header.
FuzzStream make_fuzz_stream(std::mt19937& rng, int frame_count) {
  FuzzStream s;
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  for (int f = 0; f < frame_count; ++f) {
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        for (int i = 0, n = int(rng() % 20); i < n; ++i) s.bytes.push_back(byte());
        break;
      case 2: {
        const std::uint16_t len = static_cast<std::uint16_t>(rng() % 4000);
        for (auto b :
             {0xA5, 0xA5, int(byte()), int(byte()), len & 0xFF, len >> 8, int(byte()), int(byte())}) {
          s.bytes.push_back(static_cast<std::uint8_t>(b));
        }
        break;
      }
      case 3:
        s.bytes.push_back(0xA5);
        break;
    }
    LinkPacket p;
    p.kind = static_cast<LinkPacketKind>(1 + rng() % 3);
    p.seq = byte();
    p.payload.resize(p.kind == LinkPacketKind::Ack ? 0 : rng() % 1500);
    for (auto& b : p.payload) b = byte();
    auto wire = *p.serialize();
    s.bytes.insert(s.bytes.end(), wire.begin(), wire.end());
    s.frames.push_back(std::move(p));
  }
  s.bytes.insert(s.bytes.end(), 4100, 0x00);
  return s;
}

TEST(LinkFrameReader, FuzzEveryValidFrameIsDeliveredOnceInOrder) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const FuzzStream s = make_fuzz_stream(rng, 300);
    LinkFrameReader reader(4000);
    std::vector<LinkPacket> got;
    std::size_t at = 0;
    while (at < s.bytes.size()) {
      // Mostly notification-sized pieces, sometimes several frames' worth merged into one.
      const std::size_t size = (rng() % 10 == 0) ? 1 + rng() % 8000 : 1 + rng() % 244;
      const std::size_t n = std::min(size, s.bytes.size() - at);
      auto batch = reader.feed(std::span(s.bytes).subspan(at, n));
      for (auto& p : batch.packets) got.push_back(std::move(p));
      at += n;
    }
    ASSERT_EQ(got.size(), s.frames.size()) << "seed " << seed;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], s.frames[i]) << "seed " << seed << " frame " << i;
    EXPECT_TRUE(reader.idle()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tarvelin::miwear
