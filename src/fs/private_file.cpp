/*
 * Reads and replaces small private files with plain POSIX calls, keeping descriptors and error
 * codes in hand. A save takes lock_beside, may clear old temporaries, reads, and then calls
 * replace_file_atomically, which relies on write_all for the content and sync_dir for the folder
 * entry. The lock is advisory, so callers must take it themselves; nothing here acquires it for
 * them.
 */
#include "fs/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarvelin {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was written and goes on with
    // the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Makes the rename itself durable; file systems that cannot sync a folder are accepted as they are.
Result<void> sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return os_error(err);
  return ok();
}

}  // namespace

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    // Creating each prefix in turn makes missing parents too. For /a/b the first step is "/",
    // which already exists and passes as a folder below.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return os_error(err);
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return os_error(errno);
  // Only the folder's owner tries chmod; a shared folder of another user, such as a system one, is
  // accepted with its mode unchanged.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return os_error(errno);
  }
  return ok();
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Not blocking on open, so a FIFO put in the file's place is refused instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    return CoreError::library("not a regular file");
  }
  const auto too_large = [&] {
    ::close(fd);
    return CoreError::library("larger than " + std::to_string(max_bytes) + " bytes");
  };
  // An early refusal by the reported size. The loop checks again, because the file can grow while
  // it is read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (out.size() > max_bytes) return too_large();
    // Asks for at most one byte over the limit. With max_bytes 10 and 10 bytes read, it asks for 1
    // more: end of file accepts the content, an 11th byte refuses it.
    ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), max_bytes - out.size() + 1));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  struct stat st;
  // rename needs write access to the folder, not to the file, so a read-only file would be
  // replaced without this test.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) return os_error(EACCES);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tmp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return os_error(errno);
  auto fail = [&](int err) -> Result<void> {
    ::unlink(tmp.c_str());
    return os_error(err);
  };
  if (auto w = write_all(fd, bytes); !w.ok()) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return w;
  }
  // The content must reach the disk before the rename, or a crash could leave the final name on
  // incomplete data.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return sync_dir(dir);
}

Result<UniqueFd> lock_beside(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path lock = dir / ("." + path.filename().string() + ".lock");
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return os_error(errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return fd;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkostemp fills exactly six characters: for "keys", ".keys.tmp-a1B2c3" matches and
    // ".keys.lock" does not.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace tarvelin
