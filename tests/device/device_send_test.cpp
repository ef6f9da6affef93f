// The device's sending side with the link played by hand: pieces and pauses, sequence numbers, the link
// cipher, pooled sends, and requests whose reply comes before the write has even returned.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "device_rig.hpp"
#include "hex_util.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "pb/watch.hpp"
#include "simwatch/sim_frame.hpp"
#include "simwatch/sim_link_keys.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using test_util::hex;
using test_util::ScriptedDeviceRig;

// The pause count is checked as well as the sizes because write_chunked asks for a delay before
// the first piece too, but only when the frame needs more than one piece.
TEST(DeviceSend, CutsFramesIntoLinkPiecesWithAPauseBeforeEachPieceOfALongFrame) {
  struct Row {
    std::size_t max_frame_size;
    std::size_t frame_size;
    std::vector<std::size_t> pieces;
    int pauses;
  };
  // A 2000-byte frame over a 977-byte link gives 977 + 977 + 46, so three pieces and three pauses.
  // One byte over the limit, 245 against 244, already counts as long: it costs a second piece and
  // two pauses, while 244 goes out whole with none.
  const std::vector<Row> rows = {
      {244, 244, {244}, 0},
      {244, 245, {244, 1}, 2},
      {977, 2000, {977, 977, 46}, 3},
  };
  for (const Row& row : rows) {
    // The callback holds its own reference to the counter, so the count stays valid for as long as
    // the device keeps a copy of the options.
    auto pauses = std::make_shared<std::atomic<int>>(0);
    auto options = test_util::fast_device_options();
    options.piece_delay = [pauses] {
      ++*pauses;
      return std::chrono::milliseconds(1);
    };
    ScriptedDeviceRig rig(row.max_frame_size, options);
    ASSERT_TRUE(async::block_on(rig.device().write_chunked(Bytes(row.frame_size, 0x33))).ok());
    std::vector<std::size_t> sizes;
    for (const auto& w : rig.link().writes()) sizes.push_back(w.size());
    EXPECT_EQ(sizes, row.pieces) << row.frame_size;
    EXPECT_EQ(*pauses, row.pauses) << row.frame_size;
  }
}

TEST(DeviceSend, AFailedPieceEndsTheFrameWithItsError) {
  ScriptedDeviceRig rig(977);
  // 2000 bytes would make three pieces. The second is refused, so only the first is recorded and
  // the third is never tried.
  rig.link().fail_write_number = 2;
  auto written = async::block_on(rig.device().write_chunked(Bytes(2000, 1)));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().plain_text(), "write refused");
  EXPECT_EQ(rig.link().writes().size(), 1u);
}

TEST(DeviceSend, SequenceNumbersWrapAndAnUnencryptableFrameTakesNone) {
  ScriptedDeviceRig rig;
  auto& device = rig.device();
  // Starting at the top of the one-byte range shows both rules at once: the refused frame must
  // leave 255 for the next one, and the frame after that wraps to 0. Had the refusal used a
  // number, the first plain frame would carry 0.
  device.sequence().set(255);
  auto refused = async::block_on(device.build_frame(hex("01"), DataChannel::Pb, DataEncryption::Encrypted));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().plain_text(), "Cannot encrypt a frame: no session keys");
  auto first = async::block_on(device.build_frame(hex("01"), DataChannel::Pb, DataEncryption::Plain));
  auto second = async::block_on(device.build_frame(hex("01"), DataChannel::Pb, DataEncryption::Plain));
  EXPECT_EQ(first->seq, 255);
  EXPECT_EQ(second->seq, 0);
}

TEST(DeviceSend, EncryptsWithEncKeySoThatEqualDataGivesEqualCiphertext) {
  ScriptedDeviceRig rig;
  const Bytes enc_key = hex("0F0E0D0C0B0A09080706050403020100");
  // The second key gets a different value, so a frame encrypted with the wrong one would not
  // decrypt to the data in the last check.
  async::block_on(test_util::store_keys(rig.device(), SecurityKeys{enc_key, Bytes(16, 1), {}, {}}));
  const Bytes data = hex("08 02 10 01 AA BB CC DD EE FF 00 11 22 33 44 55 66 77");
  auto a = async::block_on(rig.device().build_frame(data, DataChannel::Pb, DataEncryption::Encrypted));
  auto b = async::block_on(rig.device().build_frame(data, DataChannel::Pb, DataEncryption::Encrypted));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->seq, b->seq);
  // The first ten bytes stay out of the comparison because they hold the sequence number, which
  // differs between the two frames.
  const Bytes body_a(a->bytes.begin() + 10, a->bytes.end()), body_b(b->bytes.begin() + 10, b->bytes.end());
  EXPECT_EQ(body_a, body_b);
  EXPECT_EQ(simwatch::sim_link_cipher(enc_key, body_a), data);
}

TEST(DeviceSend, PooledSendsReportFailuresAndTheWorkerGoesOn) {
  ScriptedDeviceRig rig;
  auto& device = rig.device();
  auto refused = async::block_on(device.send(hex("01"), DataChannel::Pb, DataEncryption::Encrypted));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().plain_text(), "Cannot encrypt a frame: no session keys");
  EXPECT_TRUE(async::block_on(device.send(hex("01"), DataChannel::Pb, DataEncryption::Plain)).ok());
  // Only the plain frame reached the link; the refused one failed before anything was written.
  EXPECT_EQ(rig.link().writes().size(), 1u);

  // The refused send used up no number and the plain one took the first, so this frame goes out as
  // number 1, which is the number the Ack below names.
  auto ack = async::block_on(device.send_via_pool(hex("02"), DataChannel::Mass, DataEncryption::Plain));
  ASSERT_TRUE(ack.ok());
  rig.link().deliver(simwatch::encode({simwatch::kAck, 1, {}}));
  EXPECT_TRUE(async::block_on(ack->receive_for(2s)).ok());

  ASSERT_TRUE(async::block_on(device.disconnect()).ok());
  // After a disconnect a pooled send must come back with an error instead of waiting for a worker
  // that no longer takes frames.
  auto after = async::block_on(device.send(hex("03"), DataChannel::Pb, DataEncryption::Plain));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().plain_text(), "channel closed");
}

// A watch so fast that its reply is handed over while the request's frame is still being written.
TEST(DeviceSend, AReplyHandedOverDuringTheWriteIsNotLost) {
  ScriptedDeviceRig rig;
  auto& device = rig.device();
  const pb::WatchPacket reply = miwear::system::make_status_request();
  std::atomic<bool> by_key_delivered{false}, by_seq_delivered{false};
  rig.link().on_write = [&](const Bytes& written) {
    // Byte 2 of a frame is its type and byte 3 its sequence number; the packet itself starts at
    // byte 10. Frames that carry no data are left unanswered.
    if (written.size() < 8 || written[2] != simwatch::kData) return;
    // The status request has id 1 and is answered through its packet key; the identity request is
    // answered through the number read from its own frame.
    if (pb::WatchPacket::decode(std::span(written).subspan(10))->id == 1) {
      // The result tells whether a waiter took the reply. As this runs inside the write, it can be
      // true only if the request registered its waiter before writing.
      by_key_delivered = device.replies().deliver_proto(reply);
    } else {
      by_seq_delivered = device.replies().deliver_sequence(written[3], ReceivedPb{reply});
    }
  };
  auto by_key =
      async::block_on(device.request_proto(miwear::system::make_status_request(), DataEncryption::Plain));
  EXPECT_TRUE(by_key_delivered);
  ASSERT_TRUE(by_key.ok()) << by_key.error().full_text();
  EXPECT_EQ(*by_key, reply);

  auto by_seq = async::block_on(
      device.request(miwear::system::make_identity_request(), DataChannel::Pb, DataEncryption::Plain));
  EXPECT_TRUE(by_seq_delivered);
  ASSERT_TRUE(by_seq.ok()) << by_seq.error().full_text();
  EXPECT_TRUE(std::holds_alternative<ReceivedPb>(*by_seq));
}

}  // namespace
}  // namespace tarvelin::miwear
