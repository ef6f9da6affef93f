/*
 * Streams an HTTP body to disk from a blocking job and reports progress on the way. The data goes
 * into a ".part" file that takes the final name only after it has been flushed and closed, so a
 * file under the final name is complete. The helpers clean remote file names, find the cache
 * folder and thin out the progress messages.
 */
#include "community/download_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "app/globals.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

CoreError io_error(const std::string& what, const std::filesystem::path& path, std::error_code ec) {
  return CoreError::message(what + " " + path.string() + ": " + ec.message());
}

std::string percent_text(float fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(fraction) * 100.0);
  return text;
}

}  // namespace

CacheDirFn app_cache_dir() {
  // The lookup happens when the function is called, not when it is created, so it can be handed
  // out before the shell exists.
  return []() -> Result<std::filesystem::path> {
    auto shell = app_handle();
    if (!shell.ok()) return CoreError::message("Failed to get app handle");
    auto paths = (*shell)->paths();
    if (!paths.ok()) return std::move(paths).error().context("No app cache dir");
    return paths->cache_dir;
  };
}

Result<std::string> safe_file_component(std::string_view name) {
  // For "a/b\\c.bin" the cut falls on the last separator of either kind and leaves "c.bin"; "a/"
  // leaves nothing and is refused. A NUL is refused too, as it would end the path early in C calls
  // such as fopen.
  const auto cut = name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos)
    return CoreError::message("invalid file name: " + std::string(name));
  return std::string(last);
}

bool ProgressThrottle::should_report(std::uint64_t received, Clock::time_point now) {
  bool report = now - last_ > std::chrono::milliseconds(100);
  if (!report && total_ != 0) {
    // A total of 1000 gives a step of 10, so 500 bytes report at once while 505 wait for the time
    // rule. Totals below 100 would give step 0, and the minimum of 1 keeps the modulo from
    // dividing by zero.
    const std::uint64_t step = std::max<std::uint64_t>(total_ / 100, 1);
    report = received % step == 0;
  }
  if (report) last_ = now;
  return report;
}

ProgressData ProgressThrottle::message(std::uint64_t received) const {
  // With 50 of 200 bytes the fraction is 0.25 and the text "25.00%".
  const float fraction = total_ == 0 ? 0.0f : static_cast<float>(static_cast<double>(received) / total_);
  return {fraction, "downloading", percent_text(fraction)};
}

ProgressData download_finished_message() { return {1.0f, "finished", "下载完成"}; }

asio::awaitable<Result<void>> download_to_file(net::HttpClient client, net::HttpRequest request,
                                               std::filesystem::path target, ProgressChannel progress) {
  // The job owns the client, request and target, but copies `progress`, which the coroutine calls
  // once more after the job has ended.
  auto work = [client = std::move(client), request = std::move(request), target = std::move(target),
               progress]() mutable -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return io_error("cannot create folder", target.parent_path(), ec);
    const std::filesystem::path part = target.string() + ".part";
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(part.c_str(), "wb"));
    if (!file) return io_error("cannot create", part, std::error_code(errno, std::generic_category()));
    std::optional<ProgressThrottle> throttle;
    std::uint64_t received = 0;
    net::HttpClient::BodySink sink;
    sink.on_head = [&](const net::HttpResponseHead& head) -> Result<void> {
      if (auto failed = net::status_error(head.status, request.url)) return *failed;
      // A missing length counts as 0, which leaves only the time rule. The throttle must exist
      // before the first chunk, because on_chunk dereferences it unchecked.
      throttle.emplace(head.content_length().value_or(0));
      return {};
    };
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
      if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size())
        return io_error("cannot write", part, std::error_code(errno, std::generic_category()));
      received += chunk.size();
      if (throttle->should_report(received) && progress) progress(throttle->message(received));
      return {};
    };
    auto head = client.stream(request, std::move(sink));
    // Both steps must succeed before the rename, otherwise the final name could point at data that
    // never reached the disk.
    const bool flushed = std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    // Closes the file before it is removed or renamed.
    file.reset();
    if (!head.ok() || !flushed) {
      std::filesystem::remove(part, ec);
      // The request's own error takes precedence over a failed flush.
      if (!head.ok()) return std::move(head).error();
      return CoreError::message("cannot write " + part.string());
    }
    std::filesystem::rename(part, target, ec);
    if (ec) {
      std::filesystem::remove(part, ec);
      return io_error("cannot move the download to", target, ec);
    }
    return {};
  };
  auto done = co_await async::spawn_blocking(std::move(work));
  if (done.ok() && progress) progress(download_finished_message());
  co_return done;
}

}  // namespace tarvelin
