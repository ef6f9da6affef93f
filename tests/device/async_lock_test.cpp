// Semantics of AsyncMutex and AsyncRwLock: ordering, exclusion, cancellation.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <string>
#include <vector>

#include "async_test_util.hpp"
#include "lib/async/mutex.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/rw_lock.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin::async {
namespace {

using namespace std::chrono_literals;
using test_util::run_ready;
using test_util::run_until_done;

// Checks both locks through small coroutines that take a guard and append a name to a log, so the
// log's order is the order in which the lock was granted. The ordering and cancellation tests run
// on a local io_context, where run_ready lets the queued coroutines go as far as they can without
// waiting for timers. The contention test uses the shared runtime instead. A guard gives up its
// lock through unlock() or at the end of its scope, and the coroutines hold plain pointers, so
// lock and log must outlive them.
asio::awaitable<void> lock_and_record(AsyncMutex* m, std::vector<std::string>* log, std::string name) {
  auto guard = co_await m->lock();
  log->push_back(name);
}

TEST(AsyncMutex, HandsTheLockToWaitersInArrivalOrderWithoutBarging) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  // co_spawn only queues the coroutines. The run_ready below starts them in this order, and each
  // one suspends in lock() while held owns the mutex.
  for (const char* name : {"b", "c", "d"})
    asio::co_spawn(io, lock_and_record(&m, &log, name), asio::detached);
  run_ready(io);
  EXPECT_TRUE(log.empty());

  held.unlock();
  // Handed over to "b" already: a newcomer does not get in ahead of the queue.
  EXPECT_FALSE(m.try_lock());
  // Each coroutine drops its guard when it returns, which passes the lock on, so one call drains
  // all three.
  run_ready(io);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(m.is_locked());
}

asio::awaitable<bool> lock_with_timeout(AsyncMutex* m, std::chrono::milliseconds d) {
  // The index tells which operation ended first: 0 is the lock, 1 the deadline. A guard that was
  // won lives in r and is released when this coroutine ends, so true means the lock was obtained,
  // not that it is still held.
  auto r = co_await first_of(m->lock(), deadline(d));
  co_return r.index() == 0;
}

TEST(AsyncMutex, CancelledWaitLeavesTheQueueAndOwnsNothing) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<std::string> log;
  auto held = m.try_lock();
  EXPECT_FALSE(run_until_done(io, lock_with_timeout(&m, 20ms)));
  asio::co_spawn(io, lock_and_record(&m, &log, "after"), asio::detached);
  run_ready(io);
  // If the timed-out wait still had its place in the queue, this unlock would hand the lock to it
  // and "after" would not be logged.
  held.unlock();
  run_ready(io);
  EXPECT_EQ(log, std::vector<std::string>{"after"});
  EXPECT_FALSE(m.is_locked());
}

asio::awaitable<void> increment_many(AsyncMutex* m, int* counter, int rounds, std::atomic<int>* finished) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await m->lock();
    // The read and the write stand on either side of the yield, so two overlapping holders would
    // lose an increment: both read 5, both write 6.
    const int seen = *counter;
    // A yield while holding the lock gives other workers every chance to break in.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    *counter = seen + 1;
  }
  finished->fetch_add(1);
}

asio::awaitable<void> contend_with_timeouts(AsyncMutex* m, int rounds, std::atomic<int>* finished) {
  // The deadline alternates between 0 and 1 ms to bring expiry close to the hand-over of the lock.
  // Either outcome is valid, so the result is dropped.
  for (int i = 0; i < rounds; ++i) (void)co_await lock_with_timeout(m, std::chrono::milliseconds(i % 2));
  finished->fetch_add(1);
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreadsAndSurvivesRacingCancellations) {
  AsyncMutex m;
  int counter = 0;
  std::atomic<int> finished{0};
  constexpr int kTasks = 8, kRounds = 300;
  for (int i = 0; i < kTasks; ++i) spawn(increment_many(&m, &counter, kRounds, &finished));
  for (int i = 0; i < 4; ++i) spawn(contend_with_timeouts(&m, kRounds, &finished));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The 20 s bound turns a lost wake-up into a failed assertion instead of a hang.
  while (finished.load() < kTasks + 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(finished.load(), kTasks + 4);
  EXPECT_EQ(counter, kTasks * kRounds);
  // No hand-over was lost to a cancelled waiter.
  EXPECT_TRUE(m.try_lock());
}

asio::awaitable<void> read_and_record(AsyncRwLock* l, std::vector<std::string>* log, std::string name) {
  auto guard = co_await l->read();
  log->push_back(name);
  // Yields with the read guard still held, so that another reader can log its entry before this
  // one logs "done".
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  log->push_back(name + " done");
}

asio::awaitable<void> write_and_record(AsyncRwLock* l, std::vector<std::string>* log, std::string name) {
  auto guard = co_await l->write();
  log->push_back(name);
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
  AsyncRwLock l;
  auto r1 = l.try_read();
  auto r2 = l.try_read();
  EXPECT_TRUE(r1 && r2);
  EXPECT_FALSE(l.try_write());
  r1.unlock();
  r2.unlock();
  auto w = l.try_write();
  EXPECT_TRUE(w);
  EXPECT_FALSE(l.try_read());
}

TEST(AsyncRwLock, ReaderArrivingBehindAWaitingWriterQueuesBehindIt) {
  asio::io_context io;
  AsyncRwLock l;
  std::vector<std::string> log;
  auto first_reader = l.try_read();
  asio::co_spawn(io, write_and_record(&l, &log, "writer"), asio::detached);
  run_ready(io);
  // A second read hold would wait behind the writer: this is why a holder must not read twice.
  EXPECT_FALSE(l.try_read());
  asio::co_spawn(io, read_and_record(&l, &log, "r2"), asio::detached);
  asio::co_spawn(io, read_and_record(&l, &log, "r3"), asio::detached);
  run_ready(io);
  EXPECT_TRUE(log.empty());

  first_reader.unlock();
  run_ready(io);
  // The writer first, then both readers together (each enters before either finishes).
  EXPECT_EQ(log, (std::vector<std::string>{"writer", "r2", "r3", "r2 done", "r3 done"}));
}

asio::awaitable<bool> write_with_timeout(AsyncRwLock* l, std::chrono::milliseconds d) {
  auto r = co_await first_of(l->write(), deadline(d));
  co_return r.index() == 0;
}

TEST(AsyncRwLock, CancelledWriterAtTheFrontLetsTheReadersBehindItIn) {
  asio::io_context io;
  AsyncRwLock l;
  std::vector<std::string> log;
  auto reader = l.try_read();
  test_util::TaskOutcome<bool> writer;
  asio::co_spawn(io, test_util::capture_into(write_with_timeout(&l, 30ms), &writer), asio::detached);
  run_ready(io);
  asio::co_spawn(io, read_and_record(&l, &log, "r2"), asio::detached);
  run_ready(io);
  EXPECT_TRUE(log.empty());
  // The writer gives up; the reader queued behind it joins the one that still holds the lock.
  run_until_done(io, sleep_for(60ms));
  // The 60 ms wait outlasts the writer's 30 ms deadline, so its outcome must be in by now. done is
  // checked before value is dereferenced.
  ASSERT_TRUE(writer.done);
  EXPECT_FALSE(*writer.value);
  EXPECT_EQ(log, (std::vector<std::string>{"r2", "r2 done"}));
}

}  // namespace
}  // namespace tarvelin::async
