/*
 * Reads a regular file into memory with POSIX calls and offers the same read to coroutines. Both
 * awaitable readers go through read_in_background, which runs read_regular_file on the blocking
 * pool, so the awaiting thread is not held up by the disk. The work owns its path and limit and
 * refers to nothing of the caller's.
 */
#include "miwear/device/watchface/watchface_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "lib/async/runtime.hpp"
#include "lib/utf8.hpp"
#include "tools/io_error.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin::miwear {

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path,
                                                    std::optional<std::size_t> limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return os_error(errno);
  struct stat st {};
  // The open descriptor is examined and not the path, so the file checked is the one read even if
  // the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return CoreError::message("Not a regular file: " + lossy_utf8(path));
  // This sizes the reservation alone; the loop below decides how much is read, so a file that
  // grows or shrinks meanwhile is still followed to its end. With a limit of 50 and a 20-byte
  // file, 20 bytes are reserved.
  const std::size_t want = std::min(limit.value_or(SIZE_MAX), static_cast<std::size_t>(st.st_size));
  std::vector<std::uint8_t> out;
  out.reserve(want);
  std::uint8_t buf[64 * 1024];
  while (!limit || out.size() < *limit) {
    // Asks for no more than the limit leaves: with a limit of 50 and 20 bytes already stored, 30.
    // Without a limit it asks for a full buffer of 65536. A limit of 0 skips the loop and gives an
    // empty result.
    const std::size_t ask = std::min(sizeof buf, limit ? *limit - out.size() : sizeof buf);
    const ssize_t n = ::read(fd.get(), buf, ask);
    // A signal can interrupt the read before data arrives; that is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    // End of file, which also ends a limited read early: a file shorter than the limit succeeds
    // with what it has.
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

namespace {

asio::awaitable<Result<std::vector<std::uint8_t>>> read_in_background(std::string path,
                                                                      std::optional<std::size_t> limit) {
  // The work is named before the await: GCC 12 destroys a temporary lambda inside co_await twice.
  auto read = [path = std::move(path), limit] { return read_regular_file(path, limit); };
  auto content = co_await async::spawn_blocking(std::move(read));
  co_return content;
}

}  // namespace

asio::awaitable<Result<std::vector<std::uint8_t>>> read_picked_file(std::string path) {
  auto content = co_await read_in_background(std::move(path), std::nullopt);
  co_return content;
}

asio::awaitable<Result<std::vector<std::uint8_t>>> read_picked_file_prefix(std::string path,
                                                                           std::size_t limit) {
  auto content = co_await read_in_background(std::move(path), limit);
  co_return content;
}

}  // namespace tarvelin::miwear
