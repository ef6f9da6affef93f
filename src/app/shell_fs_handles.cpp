/*
 * Keeps the files that pages have open and serves open, read, fstat and seek on them. Everything
 * hangs on one table keyed by page and resource id: open adds a descriptor, the other commands
 * find it through fd_of, and close, forget_peer or the destructor closes it. The mutex guards the
 * table and the id counter, and it stays held during the file operation itself.
 */
#include "app/shell_fs_handles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell_fs.hpp"
#include "tools/io_error.hpp"

namespace tarvelin {

namespace {

using nlohmann::json;

CoreError io_failure(std::string_view what, const std::string& path, int errnum) {
  return os_error(std::error_code(errnum, std::system_category()))
      .context(std::string(what) + " " + tarvelin::quoted(lossy_utf8(path)));
}

// Gives none alike for a missing key, a negative number, a fraction or another type, so callers
// need one test only. A result also proves that args is an object.
std::optional<std::uint64_t> whole_number(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const json& v = args[key];
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Only a true boolean counts: {"write": false} still opens for reading.
bool write_option(const json& args) {
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return false;
  for (const char* name : {"write", "append", "truncate", "create", "createNew"}) {
    const json& o = args["options"];
    if (o.contains(name) && o[name].is_boolean() && o[name].get<bool>()) return true;
  }
  return false;
}

json stat_record(const struct stat& st) {
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", mtime_ms},
              {"readonly", (st.st_mode & 0222) == 0},
              {"mode", st.st_mode & 07777}};
}

}  // namespace

// Takes no lock, so no other thread may still be using the object when it is destroyed.
FsHandles::~FsHandles() {
  for (auto& [key, file] : open_) ::close(file.fd);
}

// Must agree with the branches in run, which answers any other name with "is not supported" or,
// before that, with a resource id error.
bool FsHandles::serves(std::string_view command) {
  return command == "open" || command == "read" || command == "fstat" || command == "seek";
}

Result<json> FsHandles::open(const json& args, const ResolvedScopes& scopes, const AppPaths& paths,
                             std::uint64_t peer) {
  auto checked = checked_fs_path(args, "path", scopes, paths);
  if (!checked.ok()) return std::move(checked).error();
  const std::string path = checked->string();
  if (write_option(args)) return CoreError::message("fs.open: only reading is allowed");

  std::lock_guard lock(m_);
  std::size_t mine = 0;
  // Counted afresh from the table, so there is no separate counter to keep in step when files are
  // closed. The limit applies to each page, not to the whole program.
  for (const auto& [key, file] : open_) mine += key.first == peer ? 1 : 0;
  if (mine >= kMaxOpenPerPage) return CoreError::message("fs.open: too many open files");
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links in
  // earlier components are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return io_failure("failed to open", path, errno);
  std::uint32_t rid = 0;
  // Ids come from one counter shared by all pages. After 4294967295 it wraps to 0, which is
  // skipped, and so is an id this page still has open. The per-page limit guarantees that a free
  // id is found.
  do {
    rid = ++last_rid_;
  } while (rid == 0 || open_.contains({peer, rid}));
  open_[{peer, rid}] = Open{fd, path};
  return json(rid);
}

// The caller must hold m_. The descriptor returned still belongs to the table and must not be
// closed by the caller; path is filled for error messages.
Result<int> FsHandles::fd_of(const json& args, std::uint64_t peer, std::string& path) const {
  const auto rid = whole_number(args, "rid");
  // The range is tested before the cast, which would otherwise turn 4294967297 into id 1. The page
  // is part of the key, so another page's id is not found.
  if (!rid || *rid > UINT32_MAX) return CoreError::message("missing or invalid argument rid");
  auto it = open_.find({peer, static_cast<std::uint32_t>(*rid)});
  if (it == open_.end())
    return CoreError::message("fs: no open file with resource id " + std::to_string(*rid));
  path = it->second.path;
  return it->second.fd;
}

Result<json> FsHandles::run(std::string_view command, const json& args, const ResolvedScopes& scopes,
                            const AppPaths& paths, std::uint64_t peer) {
  // Must come before the lock: open takes m_ itself, and locking a std::mutex twice on one thread
  // is undefined.
  if (command == "open") return open(args, scopes, paths, peer);
  // Held until the command is done, so close or forget_peer cannot close the descriptor midway and
  // let the system reuse its number for another file.
  std::lock_guard lock(m_);
  std::string path;
  auto fd = fd_of(args, peer, path);
  if (!fd) return std::move(fd).error();

  if (command == "read") {
    const auto len = whole_number(args, "len");
    if (!len) return CoreError::message("missing or invalid argument len");
    // A len of 20000000 is cut to 16777216, so a page must go by the number of bytes it gets back
    // and not by what it asked for.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(*len, kMaxReadLength)));
    ssize_t got = 0;
    do {
      got = ::read(*fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return io_failure("failed to read", path, errno);
    json out = json::array();
    for (ssize_t i = 0; i < got; ++i) out.push_back(buffer[static_cast<std::size_t>(i)]);
    return out;
  }
  if (command == "fstat") {
    // Describes the open file itself, even if its path has since been renamed or replaced.
    struct stat st {};
    if (::fstat(*fd, &st) != 0) return io_failure("failed to stat", path, errno);
    return stat_record(st);
  }
  if (command == "seek") {
    // args is known to be an object here, since fd_of found rid in it. The offset may be negative:
    // -10 with whence 2 in a file of 100 bytes gives position 90.
    if (!args.contains("offset") || !args["offset"].is_number_integer())
      return CoreError::message("missing or invalid argument offset");
    const auto whence = whole_number(args, "whence");
    if (!whence || *whence > 2) return CoreError::message("missing or invalid argument whence");
    const int how = *whence == 0 ? SEEK_SET : *whence == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(*fd, static_cast<off_t>(args["offset"].get<std::int64_t>()), how);
    if (at < 0) return io_failure("failed to seek", path, errno);
    return json(static_cast<std::uint64_t>(at));
  }
  return CoreError::message("fs." + std::string(command) + " is not supported");
}

bool FsHandles::close(std::uint64_t peer, std::uint32_t rid) {
  std::lock_guard lock(m_);
  auto it = open_.find({peer, rid});
  if (it == open_.end()) return false;
  ::close(it->second.fd);
  open_.erase(it);
  return true;
}

void FsHandles::forget_peer(std::uint64_t peer) {
  std::lock_guard lock(m_);
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->first.first == peer) {
      ::close(it->second.fd);
      // erase returns the next entry; advancing the erased iterator instead would be undefined.
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t FsHandles::open_count() const {
  std::lock_guard lock(m_);
  return open_.size();
}

}  // namespace tarvelin
