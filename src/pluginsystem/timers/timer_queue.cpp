/*
 * Keeps waiting timers in a set sorted by due time, so the front entry is the next to run. A
 * popped entry is gone; an interval returns only through reschedule.
 */
#include "pluginsystem/timers/timer_queue.hpp"

#include <utility>

namespace tarvelin::plugins {

JobClock::time_point due_after(JobClock::time_point now, std::uint64_t delay_ms) {
  using std::chrono::milliseconds;
  // A century is far beyond any wait that matters and still far from the clock's limits.
  constexpr std::uint64_t kNever = 100ull * 365 * 24 * 3600 * 1000;
  if (delay_ms >= kNever) return JobClock::time_point::max();
  return now + milliseconds(static_cast<milliseconds::rep>(delay_ms));
}

void TimerQueue::push(TimerFire fire) {
  // Replaces the 0 from schedule or the old number copied by reschedule. Without distinct numbers
  // the set would drop a second entry with the same due time.
  fire.seq = next_seq_++;
  entries_.insert(std::move(fire));
}

void TimerQueue::schedule(std::string plugin, std::uint32_t id, bool repeat, std::uint64_t delay_ms) {
  push({due_after(JobClock::now(), delay_ms), 0, std::move(plugin), id, repeat, delay_ms});
}

void TimerQueue::reschedule(const TimerFire& fired, JobClock::time_point now) {
  TimerFire next = fired;
  next.due = due_after(fired.due, fired.delay_ms);
  // With due 1000 and delay 100, a clock at 1030 gives 1100, keeping the rhythm; at 1350 it gives
  // 1350.
  if (next.due < now) next.due = now;
  push(std::move(next));
}

std::optional<JobClock::time_point> TimerQueue::next_due() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->due;
}

std::optional<TimerFire> TimerQueue::pop_due(JobClock::time_point now) {
  if (entries_.empty() || entries_.begin()->due > now) return std::nullopt;
  auto node = entries_.extract(entries_.begin());
  return std::move(node.value());
}

}  // namespace tarvelin::plugins
