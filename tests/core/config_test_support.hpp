#pragma once
// Helpers of the configuration tests: a private temporary folder and a capture of the error log.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/app_paths.hpp"
#include "core/helpers_temp_dir.hpp"

#include "helpers_log_capture.hpp"

namespace tarvelin::testing {

// A temporary folder that also names the application folders below it: config/tarvelin, data/tarvelin, ...
class TempFolder : public TempDir {
 public:
  [[nodiscard]] Result<AppPaths> app_paths() const {
    return AppPaths::from_env_map({{"XDG_CONFIG_HOME", (path() / "config").string()},
                                   {"XDG_DATA_HOME", (path() / "data").string()},
                                   {"XDG_STATE_HOME", (path() / "state").string()},
                                   {"XDG_CACHE_HOME", (path() / "cache").string()}});
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The configuration store's log lines as "<level> <message>\n", for exact comparisons.
class ConfigLogCapture {
 public:
  [[nodiscard]] std::string text() const {
    std::string out;
    for (const auto& l : capture_.lines()) {
      if (l.target != "app_lib::config") continue;
      out += l.level == log::Level::Error ? "error " : "other ";
      out += l.text + "\n";
    }
    return out;
  }

 private:
  LogCapture capture_;
};

}  // namespace tarvelin::testing
