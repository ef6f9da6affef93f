// The command pool worker: stages, replies, failures, the end of the worker, and no deadlock with a task
// that holds the device's write lock while it waits for its own pooled parts.

#include <gtest/gtest.h>

#include "async_test_util.hpp"
#include "lib/async/timeout.hpp"
#include "memory_transport.hpp"
#include "miwear/command_pool/command_pool.hpp"
#include "pool_test_util.hpp"
#include "test_link_device.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using test_util::describe;
using test_util::MemoryTransport;
using test_util::run_until_done;
using test_util::TestLinkDevice;

// Runs the pool's worker and the test's own scenario as coroutines on one io_context, against a
// device that writes into a MemoryTransport. A test either calls start() or makes the pool itself
// when it has to control the moment the worker begins. The scenario then pushes commands, plays
// the watch's part through the ack slot, and compares the replies with the frames written.
class PoolFixture : public ::testing::Test {
 public:
  // A worker parked on its wake-up signal would keep itself and its pool alive: end it.
  void TearDown() override {
    // The pool stays null until start() or the test makes one.
    if (!pool) return;
    pool->stop();
    // An io_context that has run out of work or was stopped stays stopped. Without the restart,
    // run_for would return at once and the worker would not get to see the stop. The second is an
    // upper limit, since run_for returns as soon as no work is left.
    io.restart();
    io.run_for(1s);
  }
  void start(CommandPoolOptions options = {}) {
    // The worker is just queued here and begins when the io_context is next run, so a test can
    // still set up the transport or the device after start().
    pool = std::make_shared<CommandPool>(options);
    asio::co_spawn(io, testing_run(pool, device), asio::detached);
  }
  // The shared pointer keeps the pool alive for as long as the worker runs. The device is passed
  // weakly, so a running worker does not by itself stop the device from going away.
  static asio::awaitable<void> testing_run(std::shared_ptr<CommandPool> pool,
                                           std::weak_ptr<PoolDevice> device) {
    co_await CommandPool::run(std::move(pool), std::move(device));
  }

  // Pushes a command whose data is `tag` and gives the receiving end of its reply.
  asio::awaitable<async::OneshotReceiver<PoolReply>> push(
      std::string tag, DataChannel channel, PooledCommandStage stage,
      DataEncryption encryption = DataEncryption::Plain,
      std::optional<std::chrono::nanoseconds> timeout = {}) {
    return test_util::pool_push(*pool, Bytes(tag.begin(), tag.end()), channel, stage, encryption, timeout);
  }
  // Waits for the reply before it returns, so nothing can be done while the command is pending. A
  // test that has to act in that time, for instance to complete the Ack, uses push and keeps the
  // receiver.
  asio::awaitable<test_util::PoolAnswer> send(std::string tag, DataChannel channel, PooledCommandStage stage,
                                              DataEncryption encryption = DataEncryption::Plain,
                                              std::optional<std::chrono::nanoseconds> timeout = {}) {
    return test_util::pool_send(*pool, Bytes(tag.begin(), tag.end()), channel, stage, encryption, timeout);
  }
  // The data of every frame written so far, in write order.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    // A write is parsed as a stream because it may carry more than one frame. For a plain command
    // the data is its tag. An encrypted one would show its encrypted bytes, as no key is used
    // here.
    for (const auto& w : transport->writes()) {
      auto packets = LinkPacket::parse_stream(w);
      for (const auto& p : *packets) {
        auto payload = LinkPacket::parse_data_payload(p.payload);
        out.emplace_back(payload->data.begin(), payload->data.end());
      }
    }
    return out;
  }
  // Polls once a millisecond, and the sleep is what lets the worker run in between. It has no time
  // limit of its own.
  static asio::awaitable<void> until(std::function<bool()> condition) {
    while (!condition()) co_await async::sleep_for(1ms);
  }

  // Declared first and so destroyed last, after the device and the pool. The transport likewise
  // has to stand before the device, whose initializer uses it.
  asio::io_context io;
  std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>();
  std::shared_ptr<TestLinkDevice> device = std::make_shared<TestLinkDevice>(transport);
  std::shared_ptr<CommandPool> pool;
};

using CommandPoolWorker = PoolFixture;

TEST_F(CommandPoolWorker, CommandsPushedWhileTheWorkerIsBusyAreAllWrittenInOrder) {
  start();
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    // While this is held a write starts but cannot finish, so "a" keeps the worker busy while "b"
    // and "c" are pushed.
    auto hold = transport->hold_writes();
    auto a = co_await push("a", DataChannel::Pb, PooledCommandStage::Send);
    auto first_write_started = [this] { return transport->writes_started() == 1; };
    co_await until(first_write_started);
    auto b = co_await push("b", DataChannel::Pb, PooledCommandStage::Send);
    auto c = co_await push("c", DataChannel::Pb, PooledCommandStage::Send);
    // For all three to be answered the worker has to go back to the queue after a command. One
    // that took a single command per wake-up could leave "c" lying there.
    hold.unlock();
    std::vector<std::string> answers;
    answers.push_back(describe(co_await a.receive_for(2s)).kind);
    answers.push_back(describe(co_await b.receive_for(2s)).kind);
    answers.push_back(describe(co_await c.receive_for(2s)).kind);
    co_return answers;
  };
  EXPECT_EQ(run_until_done(io, scenario()), (std::vector<std::string>{"Done", "Done", "Done"}));
  EXPECT_EQ(written(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CommandPoolWorker, RegisterAckAnswersAtOnceAndTheNextRegistrationClosesTheEarlierWaiter) {
  start();
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    // The answer arrives with the ack receiver inside it while the Ack itself is still
    // outstanding.
    auto first = co_await send("p1", DataChannel::Mass, PooledCommandStage::RegisterAckUnlocked);
    // The device has one ack slot. Registering for p2 drops the sender that first.ack waits on, so
    // that wait ends with "channel closed" well before its 1 s.
    auto second = co_await send("p2", DataChannel::Mass, PooledCommandStage::RegisterAckLocked);
    std::vector<std::string> out{first.kind, second.kind};
    out.push_back((co_await first.ack->receive_for(1s)).error.message());
    // Completes the waiter registered at this moment, which is the one of p2.
    device->ack_slot().complete();
    out.push_back((co_await second.ack->receive_for(1s)).ok() ? "acked" : "not acked");
    co_return out;
  };
  EXPECT_EQ(run_until_done(io, scenario()),
            (std::vector<std::string>{"AckReceiver", "AckReceiver", "channel closed", "acked"}));
}

TEST_F(CommandPoolWorker, WaitAckOutcomes) {
  EXPECT_EQ(CommandPoolOptions{}.default_ack_timeout, 5s);
  // The default is cut from 5 s to 30 ms so that the case without an Ack ends quickly.
  start({.default_ack_timeout = 30ms});
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    // No Ack and no timeout of its own: the pool's default applies.
    const auto start = std::chrono::steady_clock::now();
    out.push_back((co_await send("w1", DataChannel::Pb, PooledCommandStage::WaitAck)).kind);
    out.push_back(std::chrono::steady_clock::now() - start >= 30ms ? "after the default" : "too early");
    // Its own timeout wins over the default.
    auto own = co_await push("w2", DataChannel::Pb, PooledCommandStage::WaitAck, DataEncryption::Plain, 2s);
    auto two_written = [this] { return written().size() == 2; };
    // w1 was written although its Ack did not come, so w2 is the second frame. Waiting for it
    // makes sure that the worker has reached the wait for the Ack or is about to.
    co_await until(two_written);
    // 50 ms is longer than the 30 ms default, so if the default were applied to w2 it would have
    // failed by now.
    co_await async::sleep_for(50ms);
    // Still waiting, and holding the write lock while it waits.
    out.push_back(device->write_lock().try_lock() ? "lock free" : "lock held");
    device->ack_slot().complete();
    out.push_back(describe(co_await own.receive_for(1s)).kind);
    // A new registration replaces the waiter.
    auto replaced =
        co_await push("w3", DataChannel::Pb, PooledCommandStage::WaitAck, DataEncryption::Plain, 2s);
    auto three_written = [this] { return written().size() == 3; };
    co_await until(three_written);
    // The new registration drops the sender w3 waits on, so w3 fails at once and not after its own
    // 2 s. The variable keeps the new receiver alive meanwhile.
    auto other = device->ack_slot().register_waiter();
    out.push_back(describe(co_await replaced.receive_for(1s)).kind);
    co_return out;
  };
  EXPECT_EQ(run_until_done(io, scenario()),
            (std::vector<std::string>{"Failed: Ack timeout", "after the default", "lock held", "Done",
                                      "Failed: channel closed"}));
}

TEST_F(CommandPoolWorker, FailuresAnswerOrDropTheCommandAndTheWorkerGoesOn) {
  start();
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    // A failed write and a failed build end differently for the sender. When the write fails, a
    // Send command is dropped and its reply channel closes, without a text. When the frame cannot
    // be built, the command is answered with "Failed" and the reason.
    transport->fail_write(1);
    out.push_back((co_await send("lost", DataChannel::Pb, PooledCommandStage::Send)).kind);
    out.push_back(
        (co_await send("lost ack", DataChannel::Mass, PooledCommandStage::RegisterAckUnlocked)).kind);
    out.push_back(
        (co_await send("secret", DataChannel::Pb, PooledCommandStage::Send, DataEncryption::Encrypted)).kind);
    // The key is set between two sends to the same running worker, so it must be looked up when a
    // frame is built and not when the worker starts.
    device->enc_key = Bytes(16, 0x42);
    out.push_back(
        (co_await send("sealed", DataChannel::Pb, PooledCommandStage::Send, DataEncryption::Encrypted)).kind);
    co_return out;
  };
  EXPECT_EQ(run_until_done(io, scenario()),
            (std::vector<std::string>{"closed", "AckReceiver",
                                      "Failed: Cannot encrypt a frame: no session keys", "Done"}));
  // The failed write took a sequence number; the refused build took none.
  const auto writes = transport->writes();
  ASSERT_EQ(writes.size(), 2u);
  // Byte 3 of a frame holds the sequence number. "lost" used 0 and is not among the writes, "lost
  // ack" has 1, "secret" was refused before it took a number, and "sealed" has 2.
  EXPECT_EQ(writes[0][3], 1);
  EXPECT_EQ(writes[1][3], 2);
}

TEST_F(CommandPoolWorker, EndsWhenItTakesACommandAfterTheDeviceHasGone) {
  pool = std::make_shared<CommandPool>();
  test_util::TaskOutcome<void> worker;
  asio::co_spawn(io, test_util::capture_into(CommandPool::run(pool, device), &worker), asio::detached);
  // Lets the worker run until it has nothing to do, so the check below shows that it is waiting
  // for a command and has not ended.
  test_util::run_ready(io);
  EXPECT_FALSE(worker.done);
  device.reset();  // the worker holds no strong reference while idle
  // Losing the device does not wake the worker. It is this command that does, and the command is
  // then dropped, so its sender reads "closed".
  EXPECT_EQ(run_until_done(io, send("late", DataChannel::Pb, PooledCommandStage::Send)).kind, "closed");
  test_util::run_ready(io);
  EXPECT_TRUE(worker.done);
}

TEST_F(CommandPoolWorker, StopEndsTheWorkerAndDropsWhatIsQueued) {
  pool = std::make_shared<CommandPool>();
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    // No worker runs yet, so "q" is certain to be still queued when the pool is stopped.
    auto queued = co_await push("q", DataChannel::Pb, PooledCommandStage::Send);
    pool->stop();
    test_util::TaskOutcome<void> worker;
    // Awaited in place, so the scenario gets past this line only if a worker that starts on a
    // stopped pool ends by itself. A stop that came before run must not be lost.
    co_await test_util::capture_into(CommandPool::run(pool, device), &worker);
    std::vector<std::string> out{worker.done ? "worker ended" : "worker running"};
    out.push_back(describe(co_await queued.receive_for(1s)).kind);
    // A push after the stop has to be answered as well, or its sender would wait for a worker that
    // is gone.
    out.push_back((co_await send("after", DataChannel::Pb, PooledCommandStage::Send)).kind);
    co_return out;
  };
  EXPECT_EQ(run_until_done(io, scenario()), (std::vector<std::string>{"worker ended", "closed", "closed"}));
  EXPECT_TRUE(transport->writes().empty());
}

TEST_F(CommandPoolWorker, ALockHolderWaitingForItsOwnPartsIsServedAndLockedCommandsWaitForIt) {
  start();
  // The shape of the mass transfer: hold the write lock for the whole loop and queue each part as
  // RegisterAck(true), waiting for the worker's answer before the next, while commands that need the
  // lock are queued (and would be taken first by a plain worker).
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    auto lock = co_await device->write_lock().lock();
    auto blocked = co_await push("net", DataChannel::NetWork, PooledCommandStage::Send);
    auto locked = co_await push("pb", DataChannel::Pb, PooledCommandStage::RegisterAckLocked);
    std::vector<std::string> out;
    // The next part is pushed only after the answer to the one before. If the worker stopped at
    // "pb" or "net", part1 would run into its 2 s limit while the lock is still held by this very
    // loop.
    for (int p = 1; p <= 4; ++p) {
      auto rx = co_await push("part" + std::to_string(p), DataChannel::Mass,
                              PooledCommandStage::RegisterAckUnlocked);
      out.push_back(describe(co_await rx.receive_for(2s)).kind);
    }
    lock.unlock();
    out.push_back(describe(co_await blocked.receive_for(2s)).kind);
    out.push_back(describe(co_await locked.receive_for(2s)).kind);
    co_return out;
  };
  EXPECT_EQ(run_until_done(io, scenario()),
            (std::vector<std::string>{"AckReceiver", "AckReceiver", "AckReceiver", "AckReceiver", "Done",
                                      "AckReceiver"}));
  // The replies above are listed in the order they were awaited, the frames here in the order they
  // were written. "net" was pushed before "pb", yet "pb" is written first because Pb outranks
  // NetWork.
  EXPECT_EQ(written(), (std::vector<std::string>{"part1", "part2", "part3", "part4", "pb", "net"}));
}

TEST_F(CommandPoolWorker, ALockFreeCommandFurtherBackIsServedWhileTheFrontWaitsForTheLock) {
  start();
  auto scenario = [this]() -> asio::awaitable<std::vector<std::string>> {
    auto lock = co_await device->write_lock().lock();
    auto front = co_await push("pb", DataChannel::Pb, PooledCommandStage::Send);
    // NetWork ranks behind Pb, so this command stands second and the worker has to look past the
    // front of the queue to find it.
    auto behind = co_await push("net", DataChannel::NetWork, PooledCommandStage::RegisterAckUnlocked);
    std::vector<std::string> out;
    out.push_back(describe(co_await behind.receive_for(2s)).kind);
    // A wait that times out leaves the receiver usable, so the same one is asked again after the
    // unlock and gets the reply then.
    out.push_back(describe(co_await front.receive_for(50ms)).kind);
    lock.unlock();
    out.push_back(describe(co_await front.receive_for(2s)).kind);
    co_return out;
  };
  // The first wait for "pb" times out (it needs the lock); once the lock is free it is written.
  EXPECT_EQ(run_until_done(io, scenario()),
            (std::vector<std::string>{"AckReceiver", "deadline has elapsed", "Done"}));
}

}  // namespace
}  // namespace tarvelin::miwear
