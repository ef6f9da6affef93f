#pragma once
// Collects what the code under test logs, at every level, for the lifetime of the object.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::testing {

class LogCapture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(sink_->lines_m);
    return sink_->lines;
  }

  // Whether some line of that level holds `part`.
  [[nodiscard]] bool has(spdlog::level::level_enum level, std::string_view part) const {
    for (const auto& l : lines()) {
      if (l.level == level && l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Whether any line at all holds `part`.
  [[nodiscard]] bool mentions(std::string_view part) const {
    for (const auto& l : lines()) {
      if (l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Waits until a line of that level holds `part`, at most `timeout`.
  bool wait_for(spdlog::level::level_enum level, std::string_view part,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(sink_->lines_m);
    return sink_->cv.wait_for(lock, timeout, [&] {
      for (const auto& l : sink_->lines) {
        if (l.level == level && l.text.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_m;
    std::condition_variable cv;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(lines_m);
        lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
      }
      cv.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tarvelin::testing
