#pragma once
// tarvelin-invoke as a child process in a temporary home, driven one request at a time over pipes, and a
// SimWatch on a Unix socket in the same folder for it to connect to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers_temp_dir.hpp"

extern char** environ;

namespace tarvelin::frontapi::test {

using Json = nlohmann::ordered_json;

// The process environment with HOME and every XDG folder moved under `home`.
inline std::vector<std::string> rig_environment(const std::filesystem::path& home) {
  std::vector<std::string> env = {
      "HOME=" + (home / "home").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
      // No system bus unless a test brings one (as extra_env, which wins).
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home / "no-system-bus").string()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("DBUS_SYSTEM_BUS"))
      env.push_back(entry);
  }
  return env;
}

class InteractiveRig {
 public:
  // `extra_env` entries ("NAME=value") come before the inherited ones, so they win.
  explicit InteractiveRig(const std::filesystem::path& home, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = extra_env;
    for (const char* name : {"config", "data", "state", "cache", "run", "home"}) {
      std::filesystem::create_directories(home / name);
    }
    for (auto& e : rig_environment(home)) env.push_back(std::move(e));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TARVELIN_BINARY_DIR "/tarvelin-invoke";
    char* argv[] = {program.data(), nullptr};
    const std::string err = (home / "err").string();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::close(in[1]);
      ::close(out[0]);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_rig_ = in[1];
    from_rig_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
  }

  ~InteractiveRig() {
    if (to_rig_ >= 0) ::close(to_rig_);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader_.join();
    ::close(from_rig_);
  }

  InteractiveRig(const InteractiveRig&) = delete;
  InteractiveRig& operator=(const InteractiveRig&) = delete;

  // Sends the request and waits (at most 20 s) for its answer: {"ok": ...} or {"error": ...}, without id.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = next_id_++;
    const std::string line = Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (::write(to_rig_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "write to the rig failed";
      return Json();
    }
    std::unique_lock lock(m_);
    const bool answered = cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& l : lines_) {
        if (l.is_object() && l.contains("id") && l["id"] == id) return true;
      }
      return closed_;
    });
    for (const auto& l : lines_) {
      if (l.is_object() && l.contains("id") && l["id"] == id) {
        Json answer = l;
        answer.erase("id");
        return answer;
      }
    }
    ADD_FAILURE() << cmd << (answered ? ": the rig ended without an answer" : ": no answer in time");
    return Json();
  }

  // The messages sent on channel `n` so far.
  std::vector<Json> channel_messages(int n) {
    std::lock_guard lock(m_);
    std::vector<Json> out;
    for (const auto& l : lines_) {
      if (l.is_object() && l.contains("channel") && l["channel"] == n) out.push_back(l["message"]);
    }
    return out;
  }

  // Waits (at most 10 s) for the events named `name` until there are `count`, and gives their payloads.
  std::vector<Json> wait_events(const std::string& name, std::size_t count) {
    std::unique_lock lock(m_);
    std::vector<Json> got;
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      got.clear();
      for (const auto& l : lines_) {
        if (l.is_object() && l.contains("event") && l["event"] == name) got.push_back(l["payload"]);
      }
      return got.size() >= count;
    });
    return got;
  }

  // Waits (at most 10 s) until `done` holds for the messages of channel `n`.
  template <class Pred>
  bool wait_channel(int n, Pred done) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::vector<Json> got;
      for (const auto& l : lines_) {
        if (l.is_object() && l.contains("channel") && l["channel"] == n) got.push_back(l["message"]);
      }
      return done(got);
    });
  }

 private:
  void read_lines() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(from_rig_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        Json line = Json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        std::lock_guard lock(m_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int to_rig_ = -1;
  int from_rig_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool closed_ = false;
};

}  // namespace tarvelin::frontapi::test
