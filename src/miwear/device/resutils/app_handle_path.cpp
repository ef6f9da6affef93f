#include "miwear/device/resutils/app_handle_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/events.hpp"
#include "lib/async/runtime.hpp"
#include "lib/utf8.hpp"
#include "tools/io_error.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin::miwear {

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return CoreError::message("Not a regular file: " + lossy_utf8(path));
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

asio::awaitable<Result<std::vector<std::uint8_t>>> app_handle_path(std::string path) {
  if (current_shell() == nullptr) co_return CoreError::message("APP_HANDLE 未初始化");
  // The work is named before the await: GCC 12 destroys a temporary lambda inside co_await twice.
  auto read = [path = std::move(path)] { return read_regular_file(path); };
  auto content = co_await async::spawn_blocking(std::move(read));
  co_return content;
}

}  // namespace tarvelin::miwear
