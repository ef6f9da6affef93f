#pragma once
// A LinkTransport for driving one MiWearDevice by hand: the test delivers the watch's chunks and reads
// back every write; a hook sees each write as it happens (to answer at once, as a fast watch would);
// subscribing or the n-th write can be made to fail.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "miwear/transport/link_transport.hpp"

namespace tarvelin::test_util {

class ScriptedTransport final : public miwear::LinkTransport {
 public:
  explicit ScriptedTransport(std::size_t max_frame_size = 244, std::string address = "scripted")
      : max_frame_size_(max_frame_size), address_(std::move(address)) {}

  miwear::LinkStyle style() const noexcept override { return miwear::LinkStyle::Notifications; }
  std::size_t max_frame_size() const noexcept override { return max_frame_size_; }
  const std::string& address() const noexcept override { return address_; }

  Result<void> subscribe(miwear::LinkEventHandler handler) override {
    if (refuse_subscribe) return CoreError::message("subscribe refused");
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return ok();
  }

  asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) override {
    if (closed_) co_return CoreError::message("Link closed");
    if (++writes_started_ == fail_write_number) co_return CoreError::message("write refused");
    std::function<void(const std::vector<std::uint8_t>&)> hook;
    {
      std::lock_guard lock(mutex_);
      writes_.emplace_back(bytes.begin(), bytes.end());
      hook = on_write;
    }
    if (hook) hook(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    co_return ok();
  }

  asio::awaitable<void> close() override {
    closed_ = true;
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    co_return;
  }

  // One event from the watch, delivered on the calling thread as the transport's reader would.
  void deliver(std::vector<std::uint8_t> chunk) { deliver_event(miwear::LinkEvent::chunk(std::move(chunk))); }
  void deliver_event(miwear::LinkEvent event) {
    miwear::LinkEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(std::move(event));
  }

  std::vector<std::vector<std::uint8_t>> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  bool closed() const { return closed_; }

  // Set before use.
  std::function<void(const std::vector<std::uint8_t>&)> on_write;
  bool refuse_subscribe = false;
  int fail_write_number = -1;  // counted from 1

 private:
  const std::size_t max_frame_size_;
  const std::string address_;
  mutable std::mutex mutex_;
  miwear::LinkEventHandler handler_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::atomic<int> writes_started_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace tarvelin::test_util
