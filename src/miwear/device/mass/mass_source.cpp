/*
 * Serves exact byte ranges of a transfer's payload, either from memory or from an open file. Both
 * readers fill the whole output span or return an error, and a range beyond the end gives the same
 * "shrank" error. File reads pass their own position, so they share no file cursor.
 */
#include "miwear/device/mass/mass_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "lib/utf8.hpp"
#include "tools/io_error.hpp"

namespace tarvelin::miwear {

namespace {

CoreError shrank() { return CoreError::message("File shrank during the transfer"); }

}  // namespace

Result<void> BytesSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Comparing against the remainder avoids a wrapping offset + size. With 10 bytes held, offset 8
  // and 3 wanted, 3 > 2 is refused; the first test keeps the subtraction from going below zero.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return shrank();
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return ok();
}

Result<FileSource> FileSource::open(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return CoreError::message("Not a regular file: " + lossy_utf8(path));
  return FileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

Result<void> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return shrank();
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return shrank();
    // pread may return less than asked: if 1000 of 4096 bytes arrive, the next turn asks for 3096
    // at offset + 1000.
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace tarvelin::miwear
