// The channel of discovered-device batches: bounded, ordered, and closed from either side.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_util.hpp"
#include "bt/device/ble_batch_channel.hpp"

namespace tarvelin {
namespace {

using test_util::run_ready;
using test_util::run_until_done;
using test_util::TaskOutcome;

BleDeviceBatch batch_of(const std::string& address) {
  return {BlePeripheral{address, "Band " + address, -60}};
}

// The addresses are taken by value so that the coroutine frame owns them; the callers pass
// temporaries that are gone before the detached task runs. queued counts accepted batches only and
// must outlive the task. The sender ends with the task.
asio::awaitable<void> send_all(BleBatchSender tx, std::vector<std::string> addresses, int* queued) {
  for (const auto& a : addresses) {
    if (!co_await tx.send(batch_of(a))) co_return;
    ++*queued;
  }
}

TEST(BleBatchChannel, AFullChannelHoldsTheSenderBackUntilTheReaderTakesABatch) {
  asio::io_context io;
  auto [tx, rx] = make_ble_batch_channel(2);
  int queued = 0;
  asio::co_spawn(io, send_all(std::move(tx), {"A", "B", "C"}, &queued), asio::detached);
  run_ready(io);
  // Capacity 2: A and B are accepted, and C waits inside send, so it is not counted yet. Taking A
  // frees one place, and the count becomes 3.
  EXPECT_EQ(queued, 2);

  auto first = run_until_done(io, rx.receive());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first.value, batch_of("A"));
  run_ready(io);
  EXPECT_EQ(queued, 3);
}

TEST(BleBatchChannel, DeliversInOrderThenClosesOnceEverySenderHasGone) {
  asio::io_context io;
  auto [tx, rx] = make_ble_batch_channel(4);
  // The copy has to be made before tx is moved away. Both tasks then own one sender each, and the
  // channel closes once both have finished.
  BleBatchSender copy = tx;
  int queued = 0;
  asio::co_spawn(io, send_all(std::move(tx), {"A", "B"}, &queued), asio::detached);
  asio::co_spawn(io, send_all(std::move(copy), {"C"}, &queued), asio::detached);
  run_ready(io);
  ASSERT_EQ(queued, 3);

  std::vector<std::string> seen;
  for (;;) {
    auto r = run_until_done(io, rx.receive());
    // Closing does not discard what was queued: the three batches come out first, and only the
    // fourth receive reports channel_closed.
    if (!r.ok()) {
      EXPECT_TRUE(r.is(async::AsyncErrc::channel_closed));
      break;
    }
    seen.push_back(r.value->front().address);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(BleBatchChannel, AReceiverThatGoesAwayReleasesAWaitingSenderAndRefusesLaterOnes) {
  asio::io_context io;
  auto [tx, rx] = make_ble_batch_channel(1);
  // This second sender outlives the blocked task, so the test can still try to send after the
  // receiver has closed.
  BleBatchSender later = tx;
  int queued = 0;
  TaskOutcome<void> blocked;
  asio::co_spawn(io, test_util::capture_into(send_all(std::move(tx), {"A", "B"}, &queued), &blocked),
                 asio::detached);
  run_ready(io);
  EXPECT_EQ(queued, 1);
  EXPECT_FALSE(blocked.done);

  rx.close();
  run_ready(io);
  EXPECT_TRUE(blocked.done);
  // B was waiting when the channel closed. Its send returned false, so send_all ended without
  // counting it.
  EXPECT_EQ(queued, 1);
  EXPECT_TRUE(later.is_closed());
  EXPECT_FALSE(run_until_done(io, later.send(batch_of("C"))));
}

TEST(BleBatchChannel, AWaitingReceiverWakesWhenABatchArrives) {
  asio::io_context io;
  auto [tx, rx] = make_ble_batch_channel(1);
  TaskOutcome<async::Received<BleDeviceBatch>> got;
  asio::co_spawn(io, test_util::capture_into(rx.receive(), &got), asio::detached);
  run_ready(io);
  // The receive began on an empty channel, so it must be suspended here; otherwise the wake-up
  // below would prove nothing.
  EXPECT_FALSE(got.done);

  EXPECT_TRUE(run_until_done(io, tx.send(batch_of("A"))));
  run_ready(io);
  ASSERT_TRUE(got.done);
  EXPECT_EQ(*got.value->value, batch_of("A"));
}

}  // namespace
}  // namespace tarvelin
