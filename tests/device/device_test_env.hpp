#pragma once
// What the connected-device tests share in this process: config.json in a temporary folder (connecting
// saves the configuration), a FakeShell per test behind current_shell(), and bounded waits.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/fake_shell.hpp"

namespace tarvelin::test_util {

// Loads APP_CONFIG from a temporary folder once per process and empties its device entries.
void reset_device_config();

// A fresh FakeShell that current_shell() returns while this object lives.
class ScopedShell {
 public:
  ScopedShell();
  ~ScopedShell();
  ScopedShell(const ScopedShell&) = delete;
  ScopedShell& operator=(const ScopedShell&) = delete;
  FakeShell& shell() { return *shell_; }
  std::vector<std::string> event_names() const;

 private:
  std::unique_ptr<FakeShell> shell_;
};

// Polls `condition` until it holds or `limit` passes; the result of the last check.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(3));

// A fresh folder under /tmp; removed by the caller.
std::string make_temp_dir();

}  // namespace tarvelin::test_util
