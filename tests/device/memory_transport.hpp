#pragma once
// A LinkTransport in memory: records every write, can refuse the n-th write, can hold writes until
// released, and lets a test deliver events.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lib/async/mutex.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::test_util {

class MemoryTransport final : public miwear::LinkTransport {
 public:
  explicit MemoryTransport(std::size_t max_frame_size = 244,
                           miwear::LinkStyle style = miwear::LinkStyle::Notifications)
      : max_frame_size_(max_frame_size), style_(style) {}

  miwear::LinkStyle style() const noexcept override { return style_; }
  std::size_t max_frame_size() const noexcept override { return max_frame_size_; }
  const std::string& address() const noexcept override { return address_; }

  Result<void> subscribe(miwear::LinkEventHandler handler) override {
    handler_ = std::move(handler);
    return ok();
  }

  asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) override {
    const int n = ++writes_started_;
    { auto pass = co_await hold_.lock(); }
    if (n == fail_on_write_) co_return CoreError::message("write refused");
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes.begin(), bytes.end());
    co_return ok();
  }

  asio::awaitable<void> close() override { co_return; }

  // The n-th write from now on (counted from 1) fails with "write refused".
  void fail_write(int n) { fail_on_write_ = writes_started_ + n; }
  // Writes wait while the returned guard is held.
  async::AsyncMutex::Guard hold_writes() { return hold_.try_lock(); }
  int writes_started() const { return writes_started_; }

  std::vector<std::vector<std::uint8_t>> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void deliver(miwear::LinkEvent event) { handler_(std::move(event)); }

 private:
  const std::size_t max_frame_size_;
  const miwear::LinkStyle style_;
  const std::string address_ = "memory";
  miwear::LinkEventHandler handler_;
  async::AsyncMutex hold_;
  std::atomic<int> writes_started_{0};
  std::atomic<int> fail_on_write_{-1};
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> writes_;
};

}  // namespace tarvelin::test_util
