#include "app/job_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarvelin {

namespace detail {
struct JobQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool senders_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

struct JobSender::Token {
  std::shared_ptr<detail::JobQueue> q;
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
    q.jobs.push_back(std::move(job));
  }
  q.cv.notify_one();
  return true;
}

JobReceiver::~JobReceiver() {
  if (!q_) return;
  std::deque<Job> dropped;
  std::lock_guard lock(q_->m);
  q_->receiver_gone = true;
  dropped.swap(q_->jobs);
}

std::optional<Job> JobReceiver::recv() {
  std::unique_lock lock(q_->m);
  q_->cv.wait(lock, [&] { return !q_->jobs.empty() || q_->senders_gone; });
  if (q_->jobs.empty()) return std::nullopt;
  Job job = std::move(q_->jobs.front());
  q_->jobs.pop_front();
  return job;
}

std::pair<JobSender, JobReceiver> job_channel() {
  auto q = std::make_shared<detail::JobQueue>();
  auto token = std::make_shared<JobSender::Token>();
  token->q = q;
  return {JobSender(std::move(token)), JobReceiver(q)};
}

}  // namespace tarvelin
