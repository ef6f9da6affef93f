#include "frontapi/file_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace tarvelin::frontapi {
namespace {

constexpr std::size_t kIdOffset = 40;
constexpr std::size_t kIdLength = 12;

std::string errno_text() { return std::strerror(errno); }

Result<std::vector<char>> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return CoreError::message("Read file failed: " + errno_text());
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return CoreError::message("Read file failed: " + errno_text());
  return bytes;
}

// original with its extension replaced by "tmp"; a file that already ends in .tmp gets one more, so the
// original is never the file being rewritten.
std::filesystem::path temporary_path(const std::filesystem::path& original) {
  std::filesystem::path tmp = original;
  tmp.replace_extension("tmp");
  if (tmp == original) tmp += ".tmp";
  return tmp;
}

Result<void> write_synced(const std::filesystem::path& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return CoreError::message("Failed to create temporary file: " + errno_text());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = CoreError::message("Write failed: " + errno_text());
      ::close(fd);
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto error = CoreError::message("Sync failed: " + errno_text());
    ::close(fd);
    return error;
  }
  ::close(fd);
  return ok();
}

}  // namespace

Result<void> modify_watchface_id(const std::filesystem::path& original, const std::string& new_id) {
  auto bytes = read_whole(original);
  if (!bytes.ok()) return std::move(bytes).error();
  if (bytes->size() < kIdOffset + kIdLength) return CoreError::message("File too small to modify");
  std::string id = new_id.substr(0, std::min(new_id.size(), kIdLength));
  id.resize(kIdLength, '\0');
  std::copy(id.begin(), id.end(), bytes->begin() + kIdOffset);

  const auto tmp = temporary_path(original);
  auto written = write_synced(tmp, *bytes);
  if (!written.ok()) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return written;
  }
  if (::rename(tmp.c_str(), original.c_str()) != 0) {
    auto error = CoreError::message("File replacement failed: " + errno_text());
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return error;
  }
  return ok();
}

asio::awaitable<Answer> modify_watchface_id_command(CommandCall& call) {
  FRONTAPI_CO_ARG(original, call.args.text("originalPath"));
  FRONTAPI_CO_ARG(new_id, call.args.text("newId"));
  auto done = modify_watchface_id(original, new_id);
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

}  // namespace tarvelin::frontapi
