#pragma once
// An unbounded multi-producer, single-consumer queue of jobs. The receiver learns when every sender is gone.
// Jobs are move-only, so a job may own its reply's sending end; each job carries the time it was sent, so
// a receiver that also keeps timers can serve jobs and timer fires in the order they became due.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "lib/unique_function.hpp"

namespace tarvelin {

using Job = UniqueFunction<void()>;
using JobClock = std::chrono::steady_clock;

namespace detail {
struct JobQueue;
}

class JobSender {
 public:
  // Queues `job` for the receiver; never blocks. False (the job dropped) when the receiver is gone.
  bool send(Job job) const;

 private:
  friend std::pair<JobSender, class JobReceiver> job_channel();
  struct Token;
  explicit JobSender(std::shared_ptr<Token> token) : token_(std::move(token)) {}
  // Copies share one token; the queue counts the sender side as gone when the last copy is destroyed.
  std::shared_ptr<Token> token_;
};

class JobReceiver {
 public:
  JobReceiver(JobReceiver&&) noexcept = default;
  JobReceiver& operator=(JobReceiver&&) noexcept = default;
  JobReceiver(const JobReceiver&) = delete;
  JobReceiver& operator=(const JobReceiver&) = delete;
  ~JobReceiver();

  // The next job in sending order; waits for one. Empty once the queue is drained and every sender is gone.
  std::optional<Job> recv();

  enum class Wait { kJob, kDeadline, kClosed };
  // The next job if it was sent no later than `deadline`, waiting at most until then: kJob with the job;
  // kDeadline when the deadline came first (a job sent after it stays queued); kClosed as recv's empty.
  Wait recv_before(JobClock::time_point deadline, std::optional<Job>& job);

 private:
  friend std::pair<JobSender, JobReceiver> job_channel();
  explicit JobReceiver(std::shared_ptr<detail::JobQueue> q) : q_(std::move(q)) {}
  std::shared_ptr<detail::JobQueue> q_;
};

std::pair<JobSender, JobReceiver> job_channel();

}  // namespace tarvelin
