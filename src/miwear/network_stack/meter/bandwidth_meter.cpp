/*
 * Timestamped byte counts sit in a queue, oldest first; recording and reading both drop expired
 * ones from the front before the rest are summed.
 */
#include "miwear/network_stack/meter/bandwidth_meter.hpp"

#include <algorithm>

namespace tarvelin::network_stack {

void BandwidthMeter::prune(Clock::duration window, Clock::time_point now) {
  // The clock is read before the lock is taken, so another thread's sample may be newer than
  // `now`; its negative age counts as zero.
  while (!samples_.empty() && std::max(now - samples_.front().at, Clock::duration::zero()) > window) {
    samples_.pop_front();
  }
}

void BandwidthMeter::record(Clock::duration window, std::uint64_t bytes) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  samples_.push_back({now, bytes});
  prune(window, now);
}

double BandwidthMeter::rate(Clock::duration window) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  prune(window, now);
  std::uint64_t sum = 0;
  for (const auto& s : samples_) sum += s.bytes;
  if (sum == 0) return 0.0;
  const auto age = std::max(now - samples_.front().at, Clock::duration::zero());
  const double seconds = std::chrono::duration<double>(age).count();
  return static_cast<double>(sum) / std::max(seconds, 0.001);
}

}  // namespace tarvelin::network_stack
