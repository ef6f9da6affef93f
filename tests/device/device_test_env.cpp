/*
 * Gives the tests one configuration and one shell provider per process, each set up on first use,
 * and a polling wait. The provider reads a global pointer that a ScopedShell sets when built and
 * clears when destroyed, so two of them must not overlap. Resetting the configuration changes only
 * its device entries; the folder and the other settings stay for the next test.
 */
#include "device_test_env.hpp"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/events.hpp"
#include "config/config_store.hpp"

namespace tarvelin::test_util {

namespace {

std::atomic<Shell*> current{nullptr};

// The process's config folder, removed when the process ends.
struct ConfigFolder {
  std::filesystem::path root = make_temp_dir();
  ~ConfigFolder() {
    // Errors are swallowed because this destructor runs at process exit, where an exception would
    // end the program abnormally.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

std::string make_temp_dir() {
  char pattern[] = "/tmp/tarvelin-device-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("no temp dir");
  return pattern;
}

void reset_device_config() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    // Static, so the folder outlives this call. If loading throws, the once flag stays unset and
    // the next call tries again in the same folder.
    static ConfigFolder folder;
    const AppPaths paths{
        folder.root / "config", folder.root / "data", folder.root / "log", folder.root / "cache", {}};
    if (!load_config(paths).ok()) throw std::runtime_error("config did not load");
  });
  update_config([](AppConfig& config) {
    config.current_device.reset();
    config.paired_devices.clear();
  });
}

ScopedShell::ScopedShell() : shell_(std::make_unique<FakeShell>(AppPaths{})) {
  static std::once_flag provided;
  std::call_once(provided, [] { set_shell_provider([] { return current.load(); }); });
  current.store(shell_.get());
}

ScopedShell::~ScopedShell() { current.store(nullptr); }

std::vector<std::string> ScopedShell::event_names() const {
  std::vector<std::string> names;
  for (const auto& event : shell_->events()) names.push_back(event.name);
  return names;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One more check after the deadline catches a condition that came true while this thread
    // slept.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarvelin::test_util
