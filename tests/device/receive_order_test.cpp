// The receive loop: packets of separate chunks handled strictly in arrival order, frames written right
// behind a hello reply, and a stray frame header given up once the link goes quiet.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_rig.hpp"
#include "hex_util.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "pb/watch.hpp"
#include "simwatch/sim_frame.hpp"
#include "simwatch/sim_link_keys.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using test_util::concat;
using test_util::eventually;
using test_util::hex;
using test_util::ScriptedDeviceRig;
using test_util::to_hex;

constexpr std::uint8_t kPb = 1, kPlain = 1, kEncrypted = 2;

Bytes frame(std::uint8_t seq, std::uint8_t channel, std::uint8_t encryption, const Bytes& data) {
  return simwatch::encode(simwatch::data_frame(seq, channel, encryption, data));
}
Bytes ack(std::uint8_t seq) { return simwatch::encode(simwatch::Frame{simwatch::kAck, seq, {}}); }

Bytes quick_app_message(std::uint32_t id) {
  pb::WatchPacket p = miwear::system::make_status_request();
  p.type = 20;
  p.id = id;
  return p.encode_to_vec();
}

class Seen {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The first chunk's packet needs the state lock (it is encrypted), the second's does not. While the
// lock is held elsewhere the second must wait behind the first rather than overtake it.
TEST(ReceiveOrder, PacketsOfLaterChunksWaitForTheEarlierOnesAndAreAckedInOrder) {
  ScriptedDeviceRig rig;
  const Bytes dec_key = hex("00112233445566778899AABBCCDDEEFF");
  async::block_on(test_util::store_keys(rig.device(), SecurityKeys{Bytes(16, 7), dec_key, {}, {}}));
  Seen seen;
  rig.device().register_packet_callback(
      20, [&](const pb::WatchPacket& p) { seen.add("message " + std::to_string(p.id)); });

  auto held = async::block_on(rig.device().write_state());
  rig.link().deliver(frame(1, kPb, kEncrypted, simwatch::sim_link_cipher(dec_key, quick_app_message(1))));
  rig.link().deliver(frame(2, kPb, kPlain, quick_app_message(2)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.get(), std::vector<std::string>{}) << "the second message overtook the first";
  held.unlock();

  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"message 1", "message 2"}));
  EXPECT_EQ(rig.link().writes(), (std::vector<Bytes>{ack(1), ack(2)}));
}

// An Ack in one chunk and the reply in the next: the Ack's waiter is completed before the reply is
// delivered, also while the reply's chunk arrives at once behind it.
TEST(ReceiveOrder, AnAckIsHandledBeforeTheReplyThatFollowsIt) {
  for (int round = 0; round < 20; ++round) {
    ScriptedDeviceRig rig;
    auto ack_waiter = rig.device().ack_slot().register_waiter();
    std::atomic<bool> ack_first{false};
    std::atomic<bool> replied{false};
    rig.device().register_packet_callback(20, [&](const pb::WatchPacket&) {
      ack_first = ack_waiter.try_receive().ok();
      replied = true;
    });
    rig.link().deliver(ack(4));
    rig.link().deliver(frame(5, kPb, kPlain, quick_app_message(1)));
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(replied.load()) << round;
    EXPECT_TRUE(ack_first.load()) << round;
  }
}

TEST(ReceiveOrder, FramesBehindAHelloReplyInTheSameChunkAreRead) {
  struct Row {
    const char* name;
    Bytes chunk;
    std::vector<Bytes> writes;
  };
  const Bytes config(kSessionConfigFrame.begin(), kSessionConfigFrame.end());
  const std::vector<Row> rows = {
      {"a reply alone", hex("BA DC FE 00 C0 03 00 00 01 00 EF"), {config}},
      {"a reply, then a Data frame",
       concat({hex("BA DC FE 01 02"), frame(3, kPb, kPlain, quick_app_message(1))}),
       {config, ack(3)}},
      {"a reply, then two frames",
       concat({hex("BA DC FE 01 02 EF"), frame(3, kPb, kPlain, quick_app_message(1)),
               frame(4, kPb, kPlain, quick_app_message(2))}),
       {config, ack(3), ack(4)}},
  };
  for (const Row& row : rows) {
    ScriptedDeviceRig rig;
    Seen seen;
    rig.device().register_packet_callback(
        20, [&](const pb::WatchPacket& p) { seen.add("message " + std::to_string(p.id)); });
    rig.link().deliver(row.chunk);
    ASSERT_TRUE(rig.settle()) << row.name;
    EXPECT_EQ(rig.link().writes(), row.writes) << row.name;
    EXPECT_EQ(seen.get().size(), row.writes.size() - 1) << row.name;
    EXPECT_TRUE(rig.device().receive_buffer().reader.idle()) << row.name;
  }
}

// A header that promises 4000 bytes, then an Ack and a reply, then silence: without the quiet interval
// both would wait behind the header until 4000 more bytes came.
TEST(ReceiveOrder, AStrayHeaderOnAQuietLinkIsGivenUpAndTheFramesBehindItAreRead) {
  DeviceOptions options = test_util::fast_device_options();
  options.stray_quiet = 50ms;
  ScriptedDeviceRig rig(244, options);
  auto ack_waiter = rig.device().ack_slot().register_waiter();
  auto reply = rig.device().replies().expect_proto({20, 7});
  rig.link().deliver(
      concat({hex("A5 A5 03 00 A0 0F 12 34"), ack(9), frame(2, kPb, kPlain, quick_app_message(7))}));

  const auto acked = async::block_on(ack_waiter.receive_for(2s));
  ASSERT_TRUE(acked.ok()) << "the Ack behind the stray header never arrived";
  const auto got = async::block_on(reply.receive_for(2s));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value->id, 7u);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.link().writes(), std::vector<Bytes>{ack(2)});
  EXPECT_TRUE(rig.device().receive_buffer().reader.idle());
}

// Bytes that keep arriving are progress: a frame cut into pieces with pauses shorter than the quiet
// interval is still read whole.
TEST(ReceiveOrder, AFrameArrivingInSlowPiecesIsNotGivenUp) {
  DeviceOptions options = test_util::fast_device_options();
  options.stray_quiet = 300ms;
  ScriptedDeviceRig rig(244, options);
  const Bytes whole = frame(6, kPb, kPlain, quick_app_message(3));
  for (std::size_t at = 0; at < whole.size(); at += 4) {
    rig.link().deliver(Bytes(whole.begin() + at, whole.begin() + std::min(whole.size(), at + 4)));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.link().writes(), std::vector<Bytes>{ack(6)});
}

}  // namespace
}  // namespace tarvelin::miwear
