/*
 * Implements the queue as one mutex-guarded deque shared by both ends, with a flag for each end
 * that has gone. Senders push and wake the receiver, which waits on one condition variable for
 * either a job or the end of the senders. Jobs queued before the last sender went are still handed
 * out.
 */
#include "app/job_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarvelin {

namespace detail {
struct Stamped {
  JobClock::time_point sent;
  Job job;
};
struct JobQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Stamped> jobs;
  bool senders_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

struct JobSender::Token {
  std::shared_ptr<detail::JobQueue> q;
  // Runs when the last JobSender copy lets go. The flag changes under the mutex so that a receiver
  // between its check and its sleep cannot miss the wake-up.
  ~Token() {
    if (!q) return;
    {
      std::lock_guard lock(q->m);
      q->senders_gone = true;
    }
    q->cv.notify_all();
  }
};

bool JobSender::send(Job job) const {
  auto& q = *token_->q;
  {
    std::lock_guard lock(q.m);
    if (q.receiver_gone) return false;
    // Stamping under the lock keeps the stamps in queue order, so recv_before need only look at
    // the front job.
    q.jobs.push_back({JobClock::now(), std::move(job)});
  }
  q.cv.notify_one();
  return true;
}

JobReceiver::~JobReceiver() {
  if (!q_) return;
  std::deque<detail::Stamped> dropped;
  {
    std::lock_guard lock(q_->m);
    q_->receiver_gone = true;
    dropped.swap(q_->jobs);
  }
  // Dropped outside the lock: a job's captures (a reply sender) may wake their own waiters.
}

std::optional<Job> JobReceiver::recv() {
  std::unique_lock lock(q_->m);
  q_->cv.wait(lock, [&] { return !q_->jobs.empty() || q_->senders_gone; });
  if (q_->jobs.empty()) return std::nullopt;
  Job job = std::move(q_->jobs.front().job);
  q_->jobs.pop_front();
  return job;
}

JobReceiver::Wait JobReceiver::recv_before(JobClock::time_point deadline, std::optional<Job>& job) {
  std::unique_lock lock(q_->m);
  q_->cv.wait_until(lock, deadline, [&] { return !q_->jobs.empty() || q_->senders_gone; });
  // With a deadline of 100, a job stamped 99 is returned even if the receiver comes late, while
  // one stamped 101 stays queued and gives kDeadline, even when the senders are gone.
  if (!q_->jobs.empty() && q_->jobs.front().sent <= deadline) {
    job.emplace(std::move(q_->jobs.front().job));
    q_->jobs.pop_front();
    return Wait::kJob;
  }
  if (q_->jobs.empty() && q_->senders_gone) return Wait::kClosed;
  return Wait::kDeadline;
}

std::pair<JobSender, JobReceiver> job_channel() {
  auto q = std::make_shared<detail::JobQueue>();
  auto token = std::make_shared<JobSender::Token>();
  token->q = q;
  return {JobSender(std::move(token)), JobReceiver(q)};
}

}  // namespace tarvelin
