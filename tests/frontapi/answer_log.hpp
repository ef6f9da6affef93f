#pragma once
// Collects the answers of dispatched calls (and channel messages) in the order they arrive, with the thread
// each came from; waits are bounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.hpp"
#include "frontapi/channel.hpp"

namespace tarvelin::frontapi::testing {

class AnswerLog {
 public:
  struct Entry {
    std::string text;  // "ok <json>", "error <text>" or "channel <id> <json>"
    std::thread::id thread;
  };

  InvokeResponder responder() {
    return [this](Result<std::string> answer) {
      add(answer.ok() ? "ok " + *answer : "error " + answer.error().plain_text());
    };
  }
  ChannelSender channels() {
    return [this](std::uint32_t id, const std::string& message) -> Result<void> {
      add("channel " + std::to_string(id) + " " + message);
      return {};
    };
  }

  // True when at least n entries arrived within the timeout.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(m_);
    return entries_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.text);
    return out;
  }

 private:
  void add(std::string text) {
    {
      std::lock_guard lock(m_);
      entries_.push_back({std::move(text), std::this_thread::get_id()});
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace tarvelin::frontapi::testing
