// The link end to end against SimWatch over real Unix sockets: pooled frames and the watch's Acks, with
// the watch's fault scripts (split and merged chunks, garbage, stray headers, CRC flips, lost Acks,
// silence, a close in the middle of a frame).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/transport/socket_transport.hpp"
#include "pool_test_util.hpp"
#include "simwatch/sim_watch.hpp"
#include "test_link_device.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using simwatch::FaultScript;
using simwatch::SimWatch;
using simwatch::SocketKind;
using test_util::pool_push;
using test_util::pool_send;

std::string temp_dir() {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and not
  // a string literal.
  char pattern[] = "/tmp/tarvelin-sim-XXXXXX";
  return ::mkdtemp(pattern) ? pattern : "";
}

// A watch, a socket link to it, a test device reading the link, and the device's pool worker.
class Rig {
 public:
  // The order of the steps matters: the watch must be listening before the link connects, and the
  // link must exist before the device and its pool worker can use it. Any step that fails throws,
  // so a test body never runs on a half-built rig.
  Rig(SocketKind kind, FaultScript script, bool ack_watch_frames = false)
      : dir_(temp_dir()), watch_(dir_ + "/watch.sock", kind, std::move(script)) {
    if (!watch_.start()) throw std::runtime_error("simwatch did not start");
    auto link = async::block_on(connect_socket_transport(watch_.address()));
    if (!link) throw std::runtime_error(link.error().full_text());
    link_ = *link;
    device_ = std::make_shared<test_util::TestLinkDevice>(link_);
    // Set before listen() so that the very first frame from the watch is already handled under the
    // chosen setting.
    device_->ack_data_frames = ack_watch_frames;
    device_->listen();
    pool_ = std::make_shared<CommandPool>();
    async::spawn(CommandPool::run(pool_, device_));
    // A Unix socket connect can succeed before the other side has accepted, so the rig also waits
    // until the watch itself has seen the connection.
    if (!watch_.wait_for_connection(1, 2s)) throw std::runtime_error("no connection");
  }
  // Users go before what they use: the pool is stopped first, then the link is closed, then the
  // watch ends, and only then is the directory holding its socket removed.
  ~Rig() {
    pool_->stop();
    async::block_on(link_->close());
    watch_.stop();
    std::filesystem::remove_all(dir_);
  }

  SimWatch& watch() { return watch_; }
  test_util::TestLinkDevice& device() { return *device_; }
  CommandPool& pool() { return *pool_; }
  LinkTransport& link() { return *link_; }

 private:
  // Must stay declared before watch_: members are initialised in declaration order, and the
  // watch's socket path is built from this string.
  std::string dir_;
  SimWatch watch_;
  std::shared_ptr<LinkTransport> link_;
  std::shared_ptr<test_util::TestLinkDevice> device_;
  std::shared_ptr<CommandPool> pool_;
};

// Byte k of part i is (i * 31 + k) mod 256, so part 0 starts with 0, part 1 with 31 and part 9
// with 23. Any two parts with numbers below 256 start differently, which exposes swapped or
// repeated parts.
Bytes part_data(int i, std::size_t size) {
  Bytes data(size);
  for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<std::uint8_t>(i * 31 + k);
  return data;
}

// Like the mass transfer: each part queued as RegisterAck(true) once the previous one is written; then
// the last part's Ack is awaited.
asio::awaitable<std::vector<std::string>> send_parts(CommandPool& pool, int parts, std::size_t size) {
  std::vector<std::string> out;
  // Empty until the first part has been answered. It is dereferenced after the loop, so parts must
  // be at least 1.
  std::optional<async::OneshotReceiver<async::Unit>> last_ack;
  for (int i = 0; i < parts; ++i) {
    auto answer = co_await pool_send(pool, part_data(i, size), DataChannel::Mass,
                                     PooledCommandStage::RegisterAckUnlocked);
    out.push_back(answer.kind);
    // Each part's receiver replaces the one before it, so only the last part's Ack is awaited.
    last_ack = std::move(answer.ack);
  }
  auto acked = co_await last_ack->receive_for(2s);
  out.push_back(acked.ok() ? "last part acked" : acked.error.message());
  co_return out;
}

TEST(LinkWithSimWatch, PartsArriveWholeInOrderInLinkSizedPiecesAndTheLastIsAcknowledged) {
  for (SocketKind kind : {SocketKind::SeqPacket, SocketKind::Stream}) {
    Rig rig(kind, {});
    const auto answers = async::block_on(send_parts(rig.pool(), 40, 1000));
    // Forty answers, one for each part, plus the outcome of waiting for the last Ack.
    ASSERT_EQ(answers.size(), 41u);
    EXPECT_EQ(answers.back(), "last part acked");
    ASSERT_TRUE(rig.watch().wait_for_frames(40, 2s));
    const auto frames = rig.watch().received_frames();
    for (int i = 0; i < 40; ++i) {
      // Each rig has a new device, so numbering starts at 0 and follows the order of the parts.
      EXPECT_EQ(frames[i].seq, i);
      // Only payloads are compared, so the sequence number 0 given here has no effect. Channel 2
      // is Mass and encryption 1 is Plain.
      EXPECT_EQ(frames[i].payload, simwatch::data_frame(0, 2, 1, part_data(i, 1000)).payload) << i;
    }
    if (kind == SocketKind::SeqPacket) {
      // A part makes a frame of 1010 bytes (8 of header, 2 for channel and encryption, 1000 of
      // data), so it needs at least five pieces of 244. Only the SeqPacket socket keeps message
      // boundaries; on a stream the chunk sizes read say nothing about the writes.
      for (const auto& chunk : rig.watch().received_chunks()) ASSERT_LE(chunk.size(), 244u);
    }
  }
}

// Each frame pushed as WaitAck: the answer shows which Acks the app read.
asio::awaitable<std::vector<std::string>> wait_ack_each(CommandPool& pool, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // The next frame is not pushed until this one is acknowledged or its 300 ms run out, so answer
    // i belongs to Ack i and one lost Ack cannot shift the others.
    out.push_back((co_await pool_send(pool, part_data(i, 300), DataChannel::Pb, PooledCommandStage::WaitAck,
                                      DataEncryption::Plain, 300ms))
                      .kind);
  }
  co_return out;
}

TEST(LinkWithSimWatch, AcksSurviveSplitsMergesAndGarbageAndAFlippedCrcLosesOnlyItsOwn) {
  struct Row {
    const char* name;
    SocketKind kind;
    FaultScript script;
    std::vector<std::string> answers;
  };
  const std::string done = "Done", timeout = "Failed: Ack timeout";
  // Frame numbers in the scripts count from 0: corrupt_crc 2 spoils the third answer and lose_ack
  // 1 the second. An answer list of {5, done} means five copies of "Done", because it picks the
  // vector's count constructor.
  const std::vector<Row> rows = {
      {"random splits, stream", SocketKind::Stream, {.max_chunk = 5, .random_splits = true}, {5, done}},
      {"random splits, notifications",
       SocketKind::SeqPacket,
       {.max_chunk = 3, .random_splits = true},
       {5, done}},
      {"garbage before every Ack", SocketKind::Stream, {.garbage_before = 12, .seed = 4}, {5, done}},
      {"CRC of the third Ack flipped",
       SocketKind::SeqPacket,
       {.corrupt_crc = {2}},
       {done, done, timeout, done, done}},
      {"second Ack lost", SocketKind::Stream, {.lose_ack = {1}}, {done, timeout, done, done, done}},
      {"silent after three",
       SocketKind::SeqPacket,
       {.silent_after = 3},
       {done, done, done, timeout, timeout}},
  };
  for (const Row& row : rows) {
    Rig rig(row.kind, row.script);
    EXPECT_EQ(async::block_on(wait_ack_each(rig.pool(), 5)), row.answers) << row.name;
  }
}

asio::awaitable<void> wait_until(std::function<bool()> condition, std::chrono::milliseconds limit) {
  // Returns nothing whether the condition came true or time ran out, so callers check the outcome
  // themselves. Sleeping with co_await lets other coroutines run between polls.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition() && std::chrono::steady_clock::now() < deadline) co_await async::sleep_for(1ms);
}

TEST(LinkWithSimWatch, WatchFramesThroughEveryFaultAreReadOnceAndInOrder) {
  struct Row {
    const char* name;
    SocketKind kind;
    FaultScript script;
  };
  const std::vector<Row> rows = {
      {"merged and split, stream",
       SocketKind::Stream,
       {.max_chunk = 7, .random_splits = true, .merge_frames = true}},
      {"garbage and stray headers, stream",
       SocketKind::Stream,
       {.max_chunk = 977, .random_splits = true, .garbage_before = 20, .stray_headers = true, .seed = 9}},
      {"garbage and stray headers, notifications",
       SocketKind::SeqPacket,
       {.random_splits = true, .garbage_before = 20, .stray_headers = true, .seed = 5}},
  };
  for (const Row& row : rows) {
    Rig rig(row.kind, row.script);
    ASSERT_TRUE(rig.watch().wait_for_connection(1, 2s));
    std::vector<Bytes> sent;
    for (int i = 0; i < 60; ++i) {
      // Sizes vary between 1 and 600 bytes without a regular step: frame 0 has 1 byte, frame 16
      // has 593 and frame 17 has 30.
      sent.push_back(part_data(i, 1 + (i * 37) % 600));
      rig.watch().send_frame(simwatch::data_frame(static_cast<std::uint8_t>(i), 1, 1, sent.back()));
    }
    // Enough trailing bytes to settle any stray header at the end.
    rig.watch().send_raw(Bytes(600, 0));
    async::block_on(wait_until([&] { return rig.device().packets().size() >= sent.size(); }, 3000ms));
    const auto packets = rig.device().packets();
    // Checked before the loop, which indexes both lists together. A missing frame, or an extra one
    // read by then, ends the test here.
    ASSERT_EQ(packets.size(), sent.size()) << row.name;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      auto payload = LinkPacket::parse_data_payload(packets[i].payload);
      ASSERT_TRUE(payload) << row.name;
      EXPECT_EQ(packets[i].seq, i) << row.name;
      EXPECT_EQ(Bytes(payload->data.begin(), payload->data.end()), sent[i]) << row.name << " frame " << i;
    }
  }
}

TEST(LinkWithSimWatch, ACloseInTheMiddleOfAFrameEndsTheLinkAndDeliversNothingHalfRead) {
  Rig rig(SocketKind::Stream, {.close_after = 2, .close_mid_frame = true});
  // The coroutine reaches rig through the lambda's capture, so the lambda is kept in a named
  // variable that outlives block_on.
  auto scenario = [&rig]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
      out.push_back((co_await pool_send(rig.pool(), part_data(i, 50), DataChannel::Pb,
                                        PooledCommandStage::WaitAck, DataEncryption::Plain, 1s))
                        .kind);
    }
    auto errors_seen = [&] { return !rig.device().errors().empty(); };
    // The last send must come after the device has noticed the close; sent earlier, it would race
    // with it and its answer could vary.
    co_await wait_until(errors_seen, 2000ms);
    out.push_back(
        (co_await pool_send(rig.pool(), part_data(9, 50), DataChannel::Pb, PooledCommandStage::Send)).kind);
    co_return out;
  };
  EXPECT_EQ(async::block_on(scenario()), (std::vector<std::string>{"Done", "Done", "closed"}));
  // Exactly one error is expected, so a close that was reported twice would fail too.
  EXPECT_EQ(rig.device().errors(), std::vector<std::string>{"Connection closed"});
  EXPECT_TRUE(rig.device().packets().empty());
}

TEST(LinkWithSimWatch, TheWatchsFramesAreAcknowledgedDuringALongTransferAndNeverInsideAFrame) {
  Rig rig(SocketKind::SeqPacket, {}, /*ack_watch_frames=*/true);
  // Slowing the pieces down stretches the transfer, giving the watch's frames time to arrive while
  // parts are still being written.
  rig.device().piece_delay = 1ms;
  auto transfer = [&rig]() -> asio::awaitable<std::size_t> {
    // The transfer holds the write lock throughout, as the mass transfer does.
    auto lock = co_await rig.device().write_lock().lock();
    for (int i = 0; i < 20; ++i) {
      // The watch's frames go out after five parts, in mid-transfer. Their numbers 100 to 102
      // cannot be mistaken for the transfer's own 0 to 19.
      if (i == 5) {
        for (int k = 0; k < 3; ++k) {
          rig.watch().send_frame(
              simwatch::data_frame(static_cast<std::uint8_t>(100 + k), 1, 1, part_data(k, 20)));
        }
      }
      auto answer = co_await pool_send(rig.pool(), part_data(i, 1000), DataChannel::Mass,
                                       PooledCommandStage::RegisterAckUnlocked);
      // Returning 0 makes the expected count of 3 fail, so a refused part cannot go unnoticed.
      if (answer.kind != "AckReceiver") co_return 0;
    }
    // Count the watch's frames acknowledged while the lock is still held.
    auto acks = [&rig] {
      std::size_t n = 0;
      for (const auto& f : rig.watch().received_frames()) n += f.kind == simwatch::kAck;
      return n;
    };
    auto three_acks = [&] { return acks() >= 3; };
    co_await wait_until(three_acks, 2000ms);
    // Counted again after the wait, so a timeout returns the real number and a fourth Ack would
    // fail the test as well.
    co_return acks();
  };
  EXPECT_EQ(async::block_on(transfer()), 3u);
  // All of the transfer's frames and the three Acks came through whole: no piece of one frame was
  // interleaved with another write.
  ASSERT_TRUE(rig.watch().wait_for_frames(23, 2s));
  std::size_t data = 0;
  for (const auto& f : rig.watch().received_frames()) data += f.kind == simwatch::kData;
  EXPECT_EQ(data, 20u);
}

}  // namespace
}  // namespace tarvelin::miwear
