#pragma once
// The plug-in thread's timers in one queue: no thread per timer. Entries are served in order of their due
// time, equal times in order of creation; the plug-in thread's job loop waits for the earliest one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/job_channel.hpp"

namespace tarvelin::plugins {

struct TimerFire {
  JobClock::time_point due;
  std::uint64_t seq = 0;
  std::string plugin;
  std::uint32_t id = 0;
  bool repeat = false;
  std::uint64_t delay_ms = 0;
};

class TimerQueue {
 public:
  // Queues the first fire of a timer `delay_ms` from now (far delays saturate to "never").
  void schedule(std::string plugin, std::uint32_t id, bool repeat, std::uint64_t delay_ms);
  // Queues the next fire of an interval one delay after `fired.due`; an interval that fell behind the clock
  // fires once now instead of once per missed delay, so a slow callback cannot build up a backlog.
  void reschedule(const TimerFire& fired, JobClock::time_point now);

  std::optional<JobClock::time_point> next_due() const;
  // The earliest entry when it is due at `now`, taken out of the queue.
  std::optional<TimerFire> pop_due(JobClock::time_point now);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Earlier {
    bool operator()(const TimerFire& a, const TimerFire& b) const {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    }
  };
  void push(TimerFire fire);
  std::set<TimerFire, Earlier> entries_;
  std::uint64_t next_seq_ = 0;
};

// `now` + `delay_ms`, or the clock's end when that does not fit.
JobClock::time_point due_after(JobClock::time_point now, std::uint64_t delay_ms);

}  // namespace tarvelin::plugins
