// Chunked frame writes: piece sizes, pauses, the first failure, and frames never interleaving.

#include "miwear/transport/frame_writer.hpp"

#include <gtest/gtest.h>

#include "async_test_util.hpp"
#include "lib/async/timeout.hpp"
#include "memory_transport.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using test_util::MemoryTransport;
using test_util::run_until_done;

// Runs FrameWriter on a local io_context over a MemoryTransport that records the writes it
// receives, then compares piece sizes, order and content. write_chunked cuts a frame at the given
// maximum and asks a callback for the pause before each piece; write_raw sends its bytes as a
// single write. Both go through the same writer, which has to finish one frame before it starts
// the next.
std::vector<std::size_t> sizes_of(const std::vector<std::vector<std::uint8_t>>& writes) {
  std::vector<std::size_t> out;
  for (const auto& w : writes) out.push_back(w.size());
  return out;
}

TEST(FrameWriter, CutsFramesIntoPiecesWithAPauseBeforeEachWhenThereAreSeveral) {
  struct Row {
    const char* name;
    std::size_t max_frame_size;
    std::size_t frame_size;
    std::chrono::milliseconds delay;
    std::vector<std::size_t> pieces;
    int pauses;  // times the delay was read
  };
  // A frame that fits in one piece never asks for the delay; otherwise it is read once per piece,
  // the first included. So 245 bytes at 244 give two pieces and two reads, and 2000 at 977 give
  // 977 + 977 + 46 and three reads. A delay of 0 ms is still read.
  const std::vector<Row> rows = {
      {"BLE, fits in one piece", 244, 244, 5ms, {244}, 0},
      {"BLE, one byte over", 244, 245, 5ms, {244, 1}, 2},
      {"serial port, 2000 bytes", 977, 2000, 1ms, {977, 977, 46}, 3},
      {"no delay configured", 244, 600, 0ms, {244, 244, 112}, 3},
  };
  for (const Row& row : rows) {
    asio::io_context io;
    auto transport = std::make_shared<MemoryTransport>(row.max_frame_size);
    FrameWriter writer(transport);
    int reads = 0;
    const auto delay = row.delay;
    std::vector<std::uint8_t> frame(row.frame_size);
    // A counting pattern rather than a constant fill, so pieces that were swapped or repeated
    // would show in the joined bytes.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_until_done(io, writer.write_chunked(frame, row.max_frame_size, [&] {
      ++reads;
      return delay;
    }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << row.name;
    const auto writes = transport->writes();
    EXPECT_EQ(sizes_of(writes), row.pieces) << row.name;
    EXPECT_EQ(reads, row.pauses) << row.name;
    // Only a lower bound, since timers may fire late: the 245-byte row has to take at least 2 x 5
    // ms.
    EXPECT_GE(elapsed, row.delay * row.pauses) << row.name;
    std::vector<std::uint8_t> joined;
    for (const auto& w : writes) joined.insert(joined.end(), w.begin(), w.end());
    EXPECT_EQ(joined, frame) << row.name;
  }
}

TEST(FrameWriter, TheFirstFailedPieceEndsTheFrame) {
  asio::io_context io;
  auto transport = std::make_shared<MemoryTransport>(977);
  FrameWriter writer(transport);
  // Writes count from 1, so the 977-byte first piece arrives, the second is refused and the last
  // 46 bytes are never tried. The empty callback shows that a frame of several pieces needs no
  // delay function.
  transport->fail_write(2);
  auto r = run_until_done(io, writer.write_chunked(std::vector<std::uint8_t>(2000), 977, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plain_text(), "write refused");
  EXPECT_EQ(transport->writes_started(), 2);
  EXPECT_EQ(sizes_of(transport->writes()), std::vector<std::size_t>{977});
}

TEST(FrameWriter, AMaxFrameSizeOfZeroIsRefused) {
  asio::io_context io;
  auto transport = std::make_shared<MemoryTransport>();
  FrameWriter writer(transport);
  auto r = run_until_done(io, writer.write_chunked(std::vector<std::uint8_t>(10), 0, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plain_text(), "max_frame_size is 0; cannot cut the frame into pieces");
  // The refusal comes before the transport is touched.
  EXPECT_EQ(transport->writes_started(), 0);
}

TEST(FrameWriter, ASingleWriteWaitsForTheFrameInProgressInsteadOfLandingInsideIt) {
  asio::io_context io;
  auto transport = std::make_shared<MemoryTransport>(244);
  FrameWriter writer(transport);
  const std::vector<std::uint8_t> frame(600, 0x11);
  const std::vector<std::uint8_t> ack{0xA5, 0xA5, 0x01, 0x07, 0, 0, 0, 0};
  test_util::TaskOutcome<Result<void>> long_frame, single;
  asio::co_spawn(io,
                 test_util::capture_into(writer.write_chunked(frame, 244, [] { return 2ms; }), &long_frame),
                 asio::detached);
  // Both tasks are queued before the io_context runs, the long frame first, so the ack asks for
  // the writer while pieces are still going out.
  asio::co_spawn(io, test_util::capture_into(writer.write_raw(ack), &single), asio::detached);
  // The long frame pauses for about 3 x 2 ms, so 50 ms leaves ample room for both tasks to end.
  run_until_done(io, async::sleep_for(50ms));
  ASSERT_TRUE(long_frame.done && single.done);
  EXPECT_EQ(sizes_of(transport->writes()), (std::vector<std::size_t>{244, 244, 112, 8}));
}

}  // namespace
}  // namespace tarvelin::miwear
