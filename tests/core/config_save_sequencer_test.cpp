/*
 * Checks how SaveSequencer orders writes that carry a number and keeps writers apart. A numbered
 * write runs only if its number is higher than those seen before; otherwise it is skipped and
 * still reported as ok. Numbered and unnumbered writes exclude each other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "config/save_sequencer.hpp"

namespace tarvelin {
namespace {

TEST(SaveSequencer, OlderCopyArrivingLateIsDropped) {
  SaveSequencer saves;
  std::vector<int> written;
  // n is captured by value because the returned callable runs after this lambda's own frame has
  // ended.
  auto write = [&](int n) {
    return [&written, n] {
      written.push_back(n);
      return ok();
    };
  };
  ASSERT_TRUE(saves.write_numbered(2, write(2)).ok());
  ASSERT_TRUE(saves.write_numbered(1, write(1)).ok());  // made before 2, saved after it
  ASSERT_TRUE(saves.write_numbered(2, write(2)).ok());
  ASSERT_TRUE(saves.write_numbered(3, write(3)).ok());
  EXPECT_EQ(written, (std::vector<int>{2, 3}));
}

// Number 5 counts as used even though its write failed, so 4 is skipped with an ok result and
// cannot put older data in place.
TEST(SaveSequencer, FailedNewerCopyStillBlocksOlderOnes) {
  SaveSequencer saves;
  bool older_written = false;
  EXPECT_FALSE(saves.write_numbered(5, [] { return Result<void>(CoreError::message("disk full")); }).ok());
  EXPECT_TRUE(saves
                  .write_numbered(4,
                                  [&] {
                                    older_written = true;
                                    return ok();
                                  })
                  .ok());
  EXPECT_FALSE(older_written);
}

TEST(SaveSequencer, WritesNeverOverlap) {
  SaveSequencer saves;
  std::promise<void> entered, release;
  std::atomic<bool> second_ran{false};
  std::thread first([&] {
    (void)saves.write_numbered(1, [&] {
      entered.set_value();
      release.get_future().wait();
      // Checked after the release but still inside the first write, so the second writer must not
      // have run yet.
      EXPECT_FALSE(second_ran.load());
      return ok();
    });
  });
  entered.get_future().wait();
  std::thread second([&] {
    (void)saves.write_unnumbered([&] {
      second_ran = true;
      return ok();
    });
  });
  // Give the second writer time to reach the lock; without one it would run now and be seen above.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(second_ran.load());
}

}  // namespace
}  // namespace tarvelin
