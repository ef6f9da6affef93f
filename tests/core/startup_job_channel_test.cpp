/*
 * Tests the channel that carries jobs from any number of sender copies to one receiver. Order,
 * closing from either end, ownership of what a job captures and waiting with a deadline each get a
 * test. Jobs are run by the test itself after it receives them, since the channel just delivers
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/job_channel.hpp"

namespace tarvelin {
namespace {

TEST(JobChannel, JobsOfOneSenderRunInSendingOrder) {
  auto [tx, rx] = job_channel();
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send([&ran, i] { ran.push_back(i); }));
  for (int i = 0; i < 5; ++i) {
    auto job = rx.recv();
    ASSERT_TRUE(job.has_value());
    (*job)();
  }
  EXPECT_THAT(ran, ::testing::ElementsAre(0, 1, 2, 3, 4));
}

TEST(JobChannel, ReceiverEndsOnlyAfterEveryCopyOfTheSenderIsGone) {
  auto [tx, rx] = job_channel();
  std::vector<std::thread> producers;
  std::mutex m;
  std::vector<int> ran;
  {
    // Leaving this block destroys the original, so the copies held by the threads are what keeps
    // the channel open. The receiver loop ends after the last of them is gone, with 4 * 100 = 400
    // jobs run.
    JobSender original = std::move(tx);
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([copy = original, t, &m, &ran] {
        for (int i = 0; i < 100; ++i) {
          copy.send([&m, &ran, t] {
            std::lock_guard lock(m);
            ran.push_back(t);
          });
        }
      });
    }
  }
  auto consumer = std::async(std::launch::async, [rx = std::move(rx)]() mutable {
    int n = 0;
    while (auto job = rx.recv()) {
      (*job)();
      ++n;
    }
    return n;
  });
  for (auto& p : producers) p.join();
  ASSERT_EQ(consumer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(consumer.get(), 400);
  EXPECT_EQ(ran.size(), 400u);
}

TEST(JobChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = job_channel();
  EXPECT_TRUE(tx.send([] {}));
  { JobReceiver gone = std::move(rx); }
  bool ran = false;
  EXPECT_FALSE(tx.send([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// Capturing a unique_ptr makes the job impossible to copy, so it has to be moved through the
// channel. The weak_ptr shows when the captured values are destroyed.
TEST(JobChannel, JobsMayOwnMoveOnlyValuesAndDropThemUnrun) {
  auto [tx, rx] = job_channel();
  auto owned = std::make_unique<int>(7);
  std::weak_ptr<int> watch;
  auto shared = std::make_shared<int>(1);
  watch = shared;
  EXPECT_TRUE(tx.send([p = std::move(owned), s = std::move(shared)] { EXPECT_EQ(*p, 7); }));
  EXPECT_FALSE(watch.expired());
  { JobReceiver gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());
}

TEST(JobChannel, RecvBeforeServesOnlyJobsSentByTheDeadline) {
  auto [tx, rx] = job_channel();
  std::optional<Job> job;
  auto past = JobClock::now();
  EXPECT_EQ(rx.recv_before(past, job), JobReceiver::Wait::kDeadline);
  tx.send([] {});
  // A job is waiting now, but it was sent after this deadline, so it stays queued. The next call
  // has a later deadline and receives it.
  EXPECT_EQ(rx.recv_before(past, job), JobReceiver::Wait::kDeadline);
  EXPECT_EQ(rx.recv_before(JobClock::now(), job), JobReceiver::Wait::kJob);
  ASSERT_TRUE(job.has_value());
  const auto start = JobClock::now();
  EXPECT_EQ(rx.recv_before(start + std::chrono::milliseconds(20), job), JobReceiver::Wait::kDeadline);
  EXPECT_GE(JobClock::now() - start, std::chrono::milliseconds(20));
  { JobSender gone = std::move(tx); }
  // The closed channel is reported without waiting out the five seconds.
  EXPECT_EQ(rx.recv_before(JobClock::now() + std::chrono::seconds(5), job), JobReceiver::Wait::kClosed);
}

}  // namespace
}  // namespace tarvelin
