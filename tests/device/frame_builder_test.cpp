// Building Data frames: sequence numbers, encryption with the session key, failures that take no number.

#include "miwear/packet/frame_builder.hpp"

#include <gtest/gtest.h>

#include "crypto/aes_ctr.hpp"
#include "hex_util.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::hex;

// Builds Data link packets and checks their bytes, numbers and failures. Data goes into
// build_data_frame together with a FrameSequence owned by the caller; a successful result holds
// the finished bytes and the number taken from that sequence, which then moves on by one. The
// encrypted cases use this 16-byte key, and opening the sealed payload with it must give back the
// input.
const Bytes kKey = hex("00112233445566778899aabbccddeeff");

TEST(FrameSequence, WrapsFrom255To0) {
  FrameSequence seq;
  seq.set(255);
  EXPECT_EQ(seq.take(), 255);
  EXPECT_EQ(seq.take(), 0);
  EXPECT_EQ(seq.take(), 1);
}

TEST(BuildDataFrame, PlainFrameIsTheSerialisedDataPacket) {
  FrameSequence seq;
  seq.set(5);
  auto built = build_data_frame(seq, hex("45 00"), DataChannel::NetWork, DataEncryption::Plain, std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->seq, 5);
  // The 8-byte header is A5 A5, kind 03, number 05, length 04 00 (low byte first) and two CRC
  // bytes. The length of 4 counts the channel and encryption bytes 07 01 as well as the data 45
  // 00.
  EXPECT_EQ(test_util::to_hex(built->bytes), "A5 A5 03 05 04 00 62 24 07 01 45 00");
}

TEST(BuildDataFrame, EncryptedFramesCarryTheLinkCipherOfTheDataAndFreshNumbers) {
  FrameSequence seq;
  const Bytes data = test_util::text_bytes("{\"type\":4,\"id\":4} payload");
  auto a = build_data_frame(seq, data, DataChannel::Pb, DataEncryption::Encrypted, kKey);
  auto b = build_data_frame(seq, data, DataChannel::Pb, DataEncryption::Encrypted, kKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->seq, 0);
  EXPECT_EQ(b->seq, 1);
  auto packets = LinkPacket::parse_stream(a->bytes);
  ASSERT_TRUE(packets);
  auto payload = LinkPacket::parse_data_payload((*packets)[0].payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->encryption, DataEncryption::Encrypted);
  const Bytes sealed(payload->data.begin(), payload->data.end());
  EXPECT_NE(sealed, data);
  // CTR mode XORs with a keystream, so the operation that seals also opens.
  EXPECT_EQ(*crypto::aes_ctr_apply(kKey, kKey, sealed), data);
  // No per-frame nonce: equal data gives equal ciphertext, only the header differs.
  EXPECT_TRUE(std::equal(a->bytes.begin() + 8, a->bytes.end(), b->bytes.begin() + 8));
}

TEST(BuildDataFrame, FailuresTakeNoSequenceNumber) {
  struct Row {
    const char* name;
    std::optional<Bytes> key;
    std::size_t data_size;
    const char* error;
  };
  // In the last row the key is valid and the size alone fails: 65535 data bytes plus the channel
  // and encryption bytes make 65537.
  const std::vector<Row> rows = {
      {"no session keys", std::nullopt, 4, "Cannot encrypt a frame: no session keys"},
      {"short key", hex("0011"), 4, "Cannot encrypt a frame: enc_key is 2 bytes, not 16"},
      {"data too long", kKey, kMaxLinkPayload, "Link packet payload of 65537 bytes exceeds 65535"},
  };
  for (const Row& row : rows) {
    FrameSequence seq;
    seq.set(40);
    std::optional<std::span<const std::uint8_t>> key;
    if (row.key) key = *row.key;
    auto built =
        build_data_frame(seq, Bytes(row.data_size, 1), DataChannel::Pb, DataEncryption::Encrypted, key);
    ASSERT_FALSE(built) << row.name;
    EXPECT_EQ(built.error().plain_text(), row.error) << row.name;
    // peek reads the next number without taking it, so the next frame built would still be number
    // 40.
    EXPECT_EQ(seq.peek(), 40) << row.name;
  }
}

}  // namespace
}  // namespace tarvelin::miwear
