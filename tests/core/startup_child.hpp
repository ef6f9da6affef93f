#pragma once
// Runs a test body in a forked child, since APP_HANDLE, the logger and the other set-once cells are
// process-wide. The child's standard output and error are captured; the body can pass back a report.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_paths.hpp"
#include "core/helpers_temp_dir.hpp"

namespace tarvelin::testing {

struct ChildResult {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
  std::string report;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// The values of the report's "key=value" lines for one key, in order.
inline std::vector<std::string> report_values(const std::string& report, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& l : split_lines(report)) {
    if (l.rfind(key + "=", 0) == 0) values.push_back(l.substr(key.size() + 1));
  }
  return values;
}

// The folders of an empty home under `root`, with every XDG variable pointing into it.
inline AppPaths temp_home_paths(const std::filesystem::path& root) {
  auto p = AppPaths::from_env_map({{"HOME", (root / "home").string()},
                                   {"XDG_CONFIG_HOME", (root / "config").string()},
                                   {"XDG_DATA_HOME", (root / "data").string()},
                                   {"XDG_STATE_HOME", (root / "state").string()},
                                   {"XDG_CACHE_HOME", (root / "cache").string()},
                                   {"XDG_RUNTIME_DIR", (root / "run").string()}});
  return *p;
}

// Forks; the child runs `body` (its return value is the exit status) and ends without static destructors.
inline ChildResult run_in_child(const std::function<int(std::string& report)>& body,
                                std::chrono::seconds timeout = std::chrono::seconds(30)) {
  TempDir io;
  const auto out_path = io.path() / "out", err_path = io.path() / "err", report_path = io.path() / "report";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::string report;
    int code = 99;
    try {
      code = body(report);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child threw: %s\n", e.what());
    }
    std::ofstream(report_path, std::ios::binary) << report;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  ChildResult r;
  if (pid < 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.err = "child timed out\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.out = read_text(out_path);
  r.err += read_text(err_path);
  r.report = read_text(report_path);
  return r;
}

}  // namespace tarvelin::testing
