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

#include "helpers_log_capture.hpp"

namespace tarvelin::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvelin-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return root_; }
  // The application folders under this folder: config/tarvelin, data/tarvelin, ...
  [[nodiscard]] Result<AppPaths> app_paths() const {
    return AppPaths::from_env_map({{"XDG_CONFIG_HOME", (root_ / "config").string()},
                                   {"XDG_DATA_HOME", (root_ / "data").string()},
                                   {"XDG_STATE_HOME", (root_ / "state").string()},
                                   {"XDG_CACHE_HOME", (root_ / "cache").string()}});
  }

 private:
  std::filesystem::path root_;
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
