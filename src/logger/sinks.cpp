/*
 * Connects spdlog to the log's own line forms. A record reaches a sink as a spdlog message, its
 * formatter turns that into a LogRecord and then into text with a newline, and the sink writes the
 * bytes. The file sink owns a raw descriptor, opened and restricted by make_append_file_sink
 * before the sink exists, so each failure on that path has to close what was opened so far.
 */
#include "logger/sinks.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "logger/log_format.hpp"
#include "tools/io_error.hpp"

namespace tarvelin::log {
namespace {

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    // Critical, and any other level not named above, also becomes Error, since the log has no
    // higher one.
    default:
      return Level::Error;
  }
}

// The record borrows its text from msg, so it must not outlive the format call that made it.
LogRecord to_record(const spdlog::details::log_msg& msg) {
  LogRecord r;
  r.level = from_spdlog(msg.level);
  if (msg.logger_name.size() > 0) r.target = std::string_view(msg.logger_name.data(), msg.logger_name.size());
  if (msg.source.filename) {
    r.file = msg.source.filename;
    r.line = static_cast<std::uint32_t>(msg.source.line);
  }
  r.message = std::string_view(msg.payload.data(), msg.payload.size());
  return r;
}

// Format is a compile-time function pointer; the casts below choose the one-argument overload, as
// the name alone is ambiguous.
template <std::string (*Format)(const LogRecord&)>
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line = Format(to_record(msg));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

using FileLineFormatter = LineFormatter<static_cast<std::string (*)(const LogRecord&)>(&format_file_line)>;
using ConsoleLineFormatter =
    LineFormatter<static_cast<std::string (*)(const LogRecord&)>(&format_console_line)>;

class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(int fd) : fd_(fd) {}
  ~AppendFileSink() override { ::close(fd_); }

 protected:
  // base_sink holds its mutex around this call, so lines from different threads cannot interleave
  // even when one needs several writes.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      // spdlog's logger catches this exception, so a full disk does not unwind into the code that
      // logged.
      if (n <= 0) throw spdlog::spdlog_ex("failed to write log file: " + tarvelin::os_error_text(errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Nothing to do: sink_it_ keeps no bytes back in user space.
  void flush_() override {}

 private:
  int fd_;
};

}  // namespace

spdlog::sink_ptr make_console_sink() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink->set_formatter(std::make_unique<ConsoleLineFormatter>());
  return sink;
}

Result<spdlog::sink_ptr> make_append_file_sink(const std::filesystem::path& path) {
  // Logs hold device names, paths and account names: the folder and file are the user's alone, and
  // neither is followed when it is a symlink someone put there.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const auto fail = [](int err) { return CoreError::library(tarvelin::os_error_text(err)); };
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return fail(errno);
  // Changes the mode through the descriptor, so it applies to the folder that was opened even if
  // the path is renamed meanwhile.
  if (::fchmod(dfd, 0700) != 0) {
    const int err = errno;
    ::close(dfd);
    return fail(err);
  }
  const int fd =
      ::openat(dfd, path.filename().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Saved first, because close may overwrite errno.
  const int open_err = errno;
  ::close(dfd);
  if (fd < 0) return fail(open_err);
  // The mode given to openat counts only when the file is created; this also covers a file that
  // already existed.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  auto sink = std::make_shared<AppendFileSink>(fd);
  sink->set_formatter(std::make_unique<FileLineFormatter>());
  return spdlog::sink_ptr(sink);
}

}  // namespace tarvelin::log
