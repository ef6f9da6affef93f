#pragma once
// Downloads of community resources into the application cache's "tmp" folder: a safe file name, the body
// streamed to disk with throttled progress, and no partial file left under the final name.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "community/progress_channel.hpp"
#include "lib/error.hpp"
#include "net/http_client.hpp"

namespace tarvelin {

// The application's cache folder; tests hand in their own.
using CacheDirFn = std::function<Result<std::filesystem::path>()>;
// The running program's: "Failed to get app handle" before the shell is stored, "No app cache dir" over the
// resolver's error.
CacheDirFn app_cache_dir();

// The last path component of a remote file name ("/" and "\\" both separate), refused when it is empty,
// "." or "..": "invalid file name: " + the name.
Result<std::string> safe_file_component(std::string_view name);

// When a chunk's arrival is reported: more than 100 ms after the last report, or when the received count
// falls on a whole hundredth of a known total.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(std::uint64_t total, Clock::time_point now = Clock::now())
      : total_(total), last_(now) {}
  // Whether to report after `received` bytes at `now`; a report restarts the clock.
  bool should_report(std::uint64_t received, Clock::time_point now = Clock::now());
  // {fraction, "downloading", "NN.NN%"}; fraction 0 when the total is unknown.
  [[nodiscard]] ProgressData message(std::uint64_t received) const;

 private:
  std::uint64_t total_;
  Clock::time_point last_;
};

// The final message of a finished download.
ProgressData download_finished_message();

// GETs `request` into `target` (its folder is created): the body goes to target + ".part", which is renamed
// to `target` once the whole body is written and removed on any failure. A status from 400 to 599 fails
// with the client's status error. Progress follows ProgressThrottle; the final "finished" message is sent
// after the rename.
asio::awaitable<Result<void>> download_to_file(net::HttpClient client, net::HttpRequest request,
                                               std::filesystem::path target, ProgressChannel progress);

// Downloads are long: their total timeout and body cap.
inline constexpr std::chrono::milliseconds kDownloadTimeout{30 * 60 * 1000};
inline constexpr std::uint64_t kMaxDownloadBytes = 4ULL << 30;

}  // namespace tarvelin
