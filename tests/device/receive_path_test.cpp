// The receive path with the watch played by hand: framing across chunks, acknowledgements, the hello
// reply, decryption, delivery to waiters, callbacks and the network sink, and link errors.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/helpers_log_capture.hpp"
#include "device_rig.hpp"
#include "hex_util.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/connected_device.hpp"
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

// Drives one device over a scripted link: a test encodes frames as the watch would, delivers them
// as chunks, and lets settle() return before it looks at writes, waiters, callbacks or the sink.
// Waiters, callbacks and the sink are set up before the chunk they are meant to catch.
// Acknowledgements are compared as complete lists of writes, so a missing, extra or misplaced
// answer fails too.
constexpr std::uint8_t kPb = 1, kMass = 2, kOta = 6, kFitness = 5, kNet = 7;
constexpr std::uint8_t kPlain = 1, kEncrypted = 2;

Bytes frame(std::uint8_t seq, std::uint8_t channel, std::uint8_t encryption, const Bytes& data) {
  return simwatch::encode(simwatch::data_frame(seq, channel, encryption, data));
}
Bytes status_bytes() { return miwear::system::make_status_request().encode_to_vec(); }
Bytes pb_frame(std::uint8_t seq) { return frame(seq, kPb, kPlain, status_bytes()); }
// No payload, so the frame is the bare 8-byte header: A5 A5, type 01, the sequence number, then
// length and CRC, both zero.
Bytes ack(std::uint8_t seq) { return simwatch::encode(simwatch::Frame{simwatch::kAck, seq, {}}); }

std::vector<std::string> hex_writes(test_util::ScriptedTransport& link) {
  std::vector<std::string> out;
  for (const auto& w : link.writes()) out.push_back(to_hex(w));
  return out;
}

TEST(ReceivePath, AcknowledgesEveryReadableDataPacketLastAndNothingElse) {
  const Bytes seven = pb_frame(7);
  const std::string ack7 = to_hex(ack(7));
  struct Row {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> writes;
  };
  // The first two rows spell the Ack out in hex, so the helper ack() is itself tied to fixed
  // bytes. The split row cuts after 5 bytes, inside the 8-byte header, so the reader has to keep a
  // header it can't judge yet. In the undecodable row only sequence 2 is answered: a packet is
  // acknowledged once it has been read, not merely framed, and a bad one does not take the rest of
  // its chunk with it.
  const std::vector<Row> rows = {
      {"one whole packet", {seven}, {"A5 A5 01 07 00 00 00 00"}},
      {"sequence number 200", {pb_frame(200)}, {"A5 A5 01 C8 00 00 00 00"}},
      {"split across two chunks",
       {Bytes(seven.begin(), seven.begin() + 5), Bytes(seven.begin() + 5, seven.end())},
       {ack7}},
      {"two packets in one chunk, in order",
       {concat({pb_frame(1), pb_frame(2)})},
       {to_hex(ack(1)), to_hex(ack(2))}},
      {"bytes before the magic are skipped", {concat({hex("00 11"), seven})}, {ack7}},
      {"a short run of garbage waits, then is skipped", {hex("5A 01 02 03"), seven}, {ack7}},
      {"channel 0 reads as Pb", {frame(3, 0, kPlain, status_bytes())}, {to_hex(ack(3))}},
      {"channel 12 reads as Pb", {frame(4, 12, kPlain, status_bytes())}, {to_hex(ack(4))}},
      {"the watch's SessionConfig is not answered",
       {simwatch::encode({simwatch::kSessionConfig, 0, hex("01 02")})},
       {}},
      {"an Ack is not answered", {ack(9)}, {}},
      {"a NetWork packet with no stack is still acknowledged",
       {frame(5, kNet, kPlain, hex("45 00"))},
       {to_hex(ack(5))}},
      {"an undecodable Pb packet is dropped, the next one in the chunk still handled",
       {concat({frame(1, kPb, kPlain, hex("FF FF FF")), pb_frame(2)})},
       {to_hex(ack(2))}},
      {"an unknown encryption byte is unreadable", {frame(6, kPb, 3, status_bytes())}, {}},
      {"an Encrypted packet without session keys is dropped",
       {frame(6, kPb, kEncrypted, status_bytes())},
       {}},
      {"BA DC without FE is frame data: nothing to answer", {hex("BA DC 00 01")}, {}},
  };
  for (const Row& row : rows) {
    ScriptedDeviceRig rig;
    for (const Bytes& chunk : row.chunks) rig.link().deliver(chunk);
    ASSERT_TRUE(rig.settle()) << row.name;
    EXPECT_EQ(hex_writes(rig.link()), row.writes) << row.name;
    // Holds for dropped and skipped input as well: a reader left waiting inside a frame would take
    // a later hello reply for frame data.
    EXPECT_TRUE(rig.device().receive_buffer().reader.idle()) << row.name;
  }
}

// Registering on the slot passes no sequence number, so there is nothing to compare: an Ack for 9
// completes a waiter meant for 8.
TEST(ReceivePath, AnAckCompletesTheWaiterWhateverItsSequenceNumber) {
  testing::LogCapture log;
  ScriptedDeviceRig rig;
  auto waiter = rig.device().ack_slot().register_waiter();  // as if for the frame with seq 8
  rig.link().deliver(ack(9));
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(waiter.try_receive().ok());
  EXPECT_TRUE(log.has(log::Level::Info, "[MiWearBTRecv] ACK Packet: packet with seq 9 acked."));
  EXPECT_TRUE(log.has(log::Level::Info, "[MiWearBTRecv] BTRecv: Matched ACK seq 9 -> delivered"));
  EXPECT_TRUE(log.has(log::Level::Info, "[MiWearBTRecv] RX seq=9 type=Ack (waiting for [])",
                      "app_lib::miwear::btrecv"));
}

// The bytes BA DC FE mean two things, and the reader's state decides which: a hello reply while it
// is idle, frame data while a frame is open.
TEST(ReceivePath, AHelloReplyIsAnsweredOnlyWhileNoFrameIsPartlyReceived) {
  {
    ScriptedDeviceRig rig;
    rig.link().deliver(hex("BA DC FE 01 02"));
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.link().writes().size(), 1u);
    EXPECT_EQ(rig.link().writes()[0], Bytes(kSessionConfigFrame.begin(), kSessionConfigFrame.end()));
  }
  {
    // A Mass frame whose data begins BA DC FE, cut right before the data.
    ScriptedDeviceRig rig;
    const Bytes whole = frame(11, kMass, kPlain, hex("BA DC FE 00 C0 03"));
    // Ten bytes are the 8-byte header plus the channel and encryption bytes, so the second chunk
    // starts with exactly BA DC FE. Judging by the chunk's start alone would send a SessionConfig;
    // the single Ack for 11 shows the frame was completed instead.
    rig.link().deliver(Bytes(whole.begin(), whole.begin() + 10));
    rig.link().deliver(Bytes(whole.begin() + 10, whole.end()));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(hex_writes(rig.link()), std::vector<std::string>{to_hex(ack(11))});
  }
}

// One packet serves all takers: the waiter for sequence 5, the waiter for type 2 id 1 and both
// type 2 callbacks get it, and none uses it up for the others.
TEST(ReceivePath, DeliversToTheSequenceWaiterByChannelThenTheProtoKeyWaiterAndEveryCallbackOfTheType) {
  ScriptedDeviceRig rig;
  auto& device = rig.device();
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  auto record = [&](std::string what) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(what));
  };
  device.register_packet_callback(
      2, [&](const pb::WatchPacket& p) { record("type 2 first: id " + std::to_string(p.id)); });
  device.register_packet_callback(2, [&](const pb::WatchPacket&) { record("type 2 second"); });
  device.register_packet_callback(20, [&](const pb::WatchPacket&) { record("type 20"); });

  auto by_seq = device.replies().expect_sequence(5);
  auto by_key = device.replies().expect_proto({2, 1});
  rig.link().deliver(pb_frame(5));
  ASSERT_TRUE(rig.settle());
  auto seq_reply = by_seq.try_receive();
  ASSERT_TRUE(seq_reply.ok());
  ASSERT_TRUE(std::holds_alternative<ReceivedPb>(*seq_reply.value));
  EXPECT_EQ(std::get<ReceivedPb>(*seq_reply.value).packet, miwear::system::make_status_request());
  EXPECT_TRUE(by_key.try_receive().ok());
  {
    std::lock_guard lock(seen_mutex);
    // Callbacks of one type run in the order they were registered; the type 20 one stays silent
    // because the packet's type is 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"type 2 first: id 1", "type 2 second"}));
  }

  struct Row {
    std::uint8_t channel;
    std::size_t variant;
  };
  // The index tells which kind of reply a channel yields: kMass and kFitness share 1, kNet gives
  // 2, kOta and the unnamed channel 9 give 3. So 9 is not read as Pb, unlike 0 and 12 in the
  // acknowledgement table.
  const std::vector<Row> rows = {{kMass, 1}, {kFitness, 1}, {kNet, 2}, {kOta, 3}, {9, 3}};
  std::uint8_t seq = 20;
  for (const Row& row : rows) {
    auto waiter = device.replies().expect_sequence(seq);
    // seq moves on only here, after the waiter took its value, so frame and waiter share a number;
    // the rows use 20 to 24.
    rig.link().deliver(frame(seq++, row.channel, kPlain, hex("01 02 03")));
    ASSERT_TRUE(rig.settle());
    auto got = waiter.try_receive();
    ASSERT_TRUE(got.ok()) << int(row.channel);
    EXPECT_EQ(got.value->index(), row.variant) << int(row.channel);
  }
}

TEST(ReceivePath, DecryptsEncryptedPacketsWithDecKey) {
  ScriptedDeviceRig rig;
  const Bytes dec_key = hex("00112233445566778899AABBCCDDEEFF");
  // Stored before the frame arrives, since an encrypted packet that finds no keys is dropped. The
  // first key differs from dec_key, so decrypting with the wrong one would not yield the expected
  // packet.
  async::block_on(test_util::store_keys(rig.device(), SecurityKeys{Bytes(16, 7), dec_key, {}, {}}));
  auto by_key = rig.device().replies().expect_proto({2, 1});
  rig.link().deliver(frame(1, kPb, kEncrypted, simwatch::sim_link_cipher(dec_key, status_bytes())));
  ASSERT_TRUE(rig.settle());
  auto got = by_key.try_receive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got.value, miwear::system::make_status_request());
  EXPECT_EQ(hex_writes(rig.link()), std::vector<std::string>{to_hex(ack(1))});
}

// Keeps each packet it is fed, in order of arrival, and reports success. Nothing is awaited while
// the mutex is held, so the lock never spans a suspension.
class RecordingSink final : public NetworkSink {
 public:
  asio::awaitable<bool> input(Bytes packet) override {
    std::lock_guard lock(mutex);
    fed.push_back(std::move(packet));
    co_return true;
  }
  std::mutex mutex;
  std::vector<Bytes> fed;
};

TEST(ReceivePath, NetworkPacketsGoToTheSinkInOrderAndAreAlwaysAcknowledged) {
  ScriptedDeviceRig rig;
  auto sink = std::make_shared<RecordingSink>();
  rig.device().set_network_sink(sink);
  // An IPv4 packet starts with version 4, as in 45. 99 01 does not, and still reaches the sink:
  // the device passes the bytes on without judging them.
  rig.link().deliver(frame(1, kNet, kPlain, hex("99 01")));
  ASSERT_TRUE(rig.settle());
  rig.link().deliver(frame(2, kNet, kPlain, hex("45 00 00 14")));
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(sink->fed, (std::vector<Bytes>{hex("99 01"), hex("45 00 00 14")}));
  EXPECT_EQ(hex_writes(rig.link()), (std::vector<std::string>{to_hex(ack(1)), to_hex(ack(2))}));
}

TEST(ReceivePath, ALinkErrorClearsTheSlotAndDisconnectsTheDevice) {
  test_util::ScopedShell shell;
  ScriptedDeviceRig rig;
  // The device has to be in the connected slot first, otherwise the null check at the end would
  // hold without any disconnect.
  async::block_on(set_connected_device(rig.shared()));
  auto notices = async::DISCONNECT_BROADCAST().subscribe();
  rig.link().deliver_event(LinkEvent::failure(CoreError::message("Connection closed")));
  // The event is the disconnect's last step.
  ASSERT_TRUE(eventually([&] { return !shell.event_names().empty(); }));
  EXPECT_EQ(shell.event_names(), std::vector<std::string>{"device-disconnected"});
  EXPECT_TRUE(rig.device().disconnected());
  EXPECT_TRUE(rig.link().closed());
  EXPECT_EQ(async::block_on(CONNECTED_DEVICE().get()), nullptr);
  EXPECT_TRUE(notices.try_recv().ok());
}

}  // namespace
}  // namespace tarvelin::miwear
