#pragma once
// BandwidthMeter: bytes seen over a sliding window, for the "network-speed" figures.
//
// Contract:
// - record(window, bytes) adds a sample stamped now and drops samples older than the window; memory is
//   thus bounded by the samples of one window.
// - rate(window) is the sum of the samples still in the window divided by the age of the oldest of them
//   (never less than 1 ms); 0.0 when the window holds no bytes.
// - A sample exactly `window` old stays; one older by any amount is dropped.
// - Any thread; the lock is held only for the push, the prune and the sum.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvelin::network_stack {

class BandwidthMeter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit BandwidthMeter(Now now = Clock::now) : now_(std::move(now)) {}

  void record(Clock::duration window, std::uint64_t bytes);
  double rate(Clock::duration window);

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  void prune(Clock::duration window, Clock::time_point now);

  Now now_;
  std::mutex mutex_;
  std::deque<Sample> samples_;
};

using SharedMeter = std::shared_ptr<BandwidthMeter>;

}  // namespace tarvelin::network_stack
