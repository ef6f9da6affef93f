#pragma once
// Collects what the code under test logs through the program logger, at every level, for the lifetime of
// the object. A capture made while another lives takes over until it ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/log_tap.hpp"

namespace tarvelin::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string file;
    std::uint32_t line;
    std::string text;
  };

  LogCapture() : store_(std::make_shared<Store>()) {
    previous_ = log::exchange_log_tap(std::make_shared<const std::function<void(const log::LogRecord&)>>(
        [store = store_](const log::LogRecord& r) { store->add(r); }));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { log::exchange_log_tap(previous_); }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(store_->m);
    return store_->lines;
  }

  // Whether some line of that level holds `part` (and, when `target` is given, comes from that target).
  [[nodiscard]] bool has(log::Level level, std::string_view part, std::string_view target = {}) const {
    std::lock_guard lock(store_->m);
    return store_->has(level, part, target);
  }
  // Whether any line at all holds `part`.
  [[nodiscard]] bool mentions(std::string_view part) const {
    for (const auto& l : lines()) {
      if (l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Waits until a line of that level holds `part`, at most `timeout`.
  bool wait_for(log::Level level, std::string_view part,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(store_->m);
    return store_->cv.wait_for(lock, timeout, [&] { return store_->has(level, part, {}); });
  }

 private:
  // Shared with the tap, which a logging thread may still hold after the capture ends.
  struct Store {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Line> lines;

    void add(const log::LogRecord& r) {
      {
        std::lock_guard lock(m);
        lines.push_back({r.level, std::string(r.target.value_or("")), std::string(r.file.value_or("")),
                         r.line.value_or(0), std::string(r.message)});
      }
      cv.notify_all();
    }
    bool has(log::Level level, std::string_view part, std::string_view target) const {
      for (const auto& l : lines) {
        if (l.level == level && l.text.find(part) != std::string::npos &&
            (target.empty() || l.target == target))
          return true;
      }
      return false;
    }
  };

  std::shared_ptr<Store> store_;
  log::LogTap previous_;
};

}  // namespace tarvelin::testing
