#pragma once
// What the device-service tests need of the running application, once per process: APP_HANDLE set to a
// fake shell (another test may have set it first; either will do) and APP_CONFIG loaded from a temporary
// folder, so that authentication can save the configuration.

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/fake_shell.hpp"
#include "app/globals.hpp"
#include "config/config_store.hpp"

namespace tarvelin::test_util {

inline void ensure_app_handle() {
  static FakeShell* shell = new FakeShell(AppPaths{});
  (void)APP_HANDLE.set(shell);
}

// Loads APP_CONFIG once and empties its device entries.
inline void reset_config_devices() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    char pattern[] = "/tmp/tarvelin-services-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temp dir");
    const std::filesystem::path root = pattern;
    if (!load_config(AppPaths{root / "config", root / "data", root / "log", root / "cache", {}}).ok()) {
      throw std::runtime_error("config did not load");
    }
  });
  update_config([](AppConfig& c) {
    c.current_device.reset();
    c.paired_devices.clear();
  });
}

}  // namespace tarvelin::test_util
