#include "pluginsystem/manager/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io_error.hpp"
#include "tools/random.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

constexpr size_t kCopyChunk = 64 * 1024;
// Plug-in code is never writable by the group or others; folders always let their owner in.
constexpr mode_t kPermissionMask = 0755;
constexpr mode_t kFolderOwnerBits = 0700;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

CoreError reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return CoreError::library(text ? text : "unknown archive error");
}

CoreError entry_refused(std::string_view stored_name, std::string_view why) {
  return CoreError::message("Package entry " + tarvelin::quoted(stored_name) + " " + std::string(why));
}

Result<std::vector<char>> read_package(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return CoreError::message("The package is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return CoreError::message(fmt::format("Package is larger than {} bytes", max_bytes));
  }
  std::vector<char> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return os_error(errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

// The components of a stored name below the plug-in folder; refuses names that climb out or are absolute.
Result<Components> entry_components(std::string_view stored_name) {
  std::string name(stored_name.substr(0, stored_name.find('\0')));
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.front() == '/') return entry_refused(stored_name, "has an absolute name");
  Components out;
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return entry_refused(stored_name, "points outside the plugin folder");
    out.emplace_back(part);
  }
  return out;
}

Result<void> fchmod_retrying(int fd, mode_t mode) {
  while (::fchmod(fd, mode) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

// Opens the folder `dirs` below `root`, creating missing ones (0755 before the umask). Every step refuses a
// symbolic link, so nothing found on the way can lead outside `root`.
Result<UniqueFd> open_dirs(int root, const Components& dirs, size_t count) {
  UniqueFd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) return os_error(errno);
  for (size_t i = 0; i < count; ++i) {
    if (::mkdirat(cur.get(), dirs[i].c_str(), 0755) != 0 && errno != EEXIST) return os_error(errno);
    UniqueFd next(::openat(cur.get(), dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return os_error(errno);
    cur = std::move(next);
  }
  return cur;
}

int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t r = ::write(fd, data, len);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    data += r;
    len -= static_cast<size_t>(r);
  }
  return 0;
}

// Removes a tree of our own even where its folders lost their owner's write or search permission.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root, ec);
}

// The folder being filled beside the plug-in's folder; removed again unless committed.
class Workspace {
 public:
  Workspace(fs::path target, fs::path path) : target_(std::move(target)), path_(std::move(path)) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    if (!committed_) remove_tree(path_);
  }

  static Result<std::unique_ptr<Workspace>> create(const fs::path& plugin_dir, const std::string& name) {
    std::error_code ec;
    fs::create_directories(plugin_dir, ec);
    if (ec) return os_error(ec);
    // Hidden, so that a listing of the plug-in folder never takes it for a plug-in.
    auto path = plugin_dir / ("." + name + ".unpack-" + random_alphanumeric(10));
    if (::mkdir(path.c_str(), 0755) != 0) return os_error(errno);
    auto ws = std::make_unique<Workspace>(plugin_dir / name, path);
    ws->root_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!ws->root_) return os_error(errno);
    TRY_VOID(ws->keep_installed_files());
    return ws;
  }

  Result<void> add_folder(const Components& parts, mode_t mode) {
    auto fd = open_dirs(root_.get(), parts, parts.size());
    if (!fd) return std::move(fd).error();
    folder_modes_[parts] = (mode & kPermissionMask) | kFolderOwnerBits;
    return {};
  }

  // Writes a file from `read` (which fills a buffer and answers its length, 0 at the end, -1 on an error).
  template <class Reader>
  Result<void> add_file(const Components& parts, mode_t mode, Reader&& read) {
    auto parent = open_dirs(root_.get(), parts, parts.size() - 1);
    if (!parent) return std::move(parent).error();
    const char* leaf = parts.back().c_str();
    // A new inode each time: an old file (possibly hard-linked or read-only) is never written through.
    if (::unlinkat(parent->get(), leaf, 0) != 0 && errno != ENOENT) return os_error(errno);
    UniqueFd out(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return os_error(errno);
    std::array<char, kCopyChunk> buf{};
    for (;;) {
      auto n = read(buf.data(), buf.size());
      if (!n) return std::move(n).error();
      if (*n == 0) break;
      if (int e = write_all(out.get(), buf.data(), *n); e != 0) return os_error(e);
    }
    TRY_VOID(fchmod_retrying(out.get(), mode & kPermissionMask));
    // A failed close can mean lost data, so it fails the unpack.
    if (::close(out.release()) != 0) return os_error(errno);
    return {};
  }

  // Gives the folders their modes (deepest first, so a parent's mode never blocks a child), then swaps the
  // workspace in for the plug-in's folder; the old folder goes only after the swap.
  Result<void> commit() {
    std::vector<std::pair<Components, mode_t>> modes(folder_modes_.begin(), folder_modes_.end());
    std::stable_sort(modes.begin(), modes.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [parts, mode] : modes) {
      auto fd = open_dirs(root_.get(), parts, parts.size());
      if (!fd) return std::move(fd).error();
      TRY_VOID(fchmod_retrying(fd->get(), mode));
    }
    root_.reset();
    std::error_code ec;
    const bool replacing = fs::exists(fs::symlink_status(target_, ec));
    const unsigned flags = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), flags) != 0) return os_error(errno);
    committed_ = true;
    if (replacing) remove_tree(path_);
    return {};
  }

 private:
  // Copies the installed folder's content first, so that files the package does not hold stay.
  Result<void> keep_installed_files() {
    std::error_code ec;
    const auto st = fs::symlink_status(target_, ec);
    if (!fs::exists(st)) return {};
    if (!fs::is_directory(st)) return CoreError::message(lossy_utf8(target_.native()) + " is not a folder");
    for (auto it = fs::recursive_directory_iterator(target_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) return os_error(ec);
      const auto rel = fs::relative(it->path(), target_, ec);
      if (ec) return os_error(ec);
      const auto dst = path_ / rel;
      const auto s = it->symlink_status(ec);
      if (fs::is_directory(s)) {
        fs::create_directory(dst, ec);
        Components parts;
        for (const auto& p : rel) parts.push_back(p.string());
        folder_modes_[parts] = (static_cast<mode_t>(s.permissions()) & kPermissionMask) | kFolderOwnerBits;
      } else if (fs::is_regular_file(s)) {
        fs::copy_file(it->path(), dst, ec);
      } else if (fs::is_symlink(s)) {
        fs::copy_symlink(it->path(), dst, ec);
      }
      if (ec) return os_error(ec);
    }
    if (ec) return os_error(ec);
    return {};
  }

  fs::path target_;
  fs::path path_;
  UniqueFd root_;
  std::map<Components, mode_t> folder_modes_;
  bool committed_ = false;
};

enum class EntryKind { Folder, File };

Result<EntryKind> entry_kind(archive_entry* entry, std::string_view stored_name) {
  if (archive_entry_hardlink(entry) != nullptr)
    return entry_refused(stored_name, "is a link; links are not allowed");
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return EntryKind::Folder;
    case AE_IFLNK:
      return entry_refused(stored_name, "is a link; links are not allowed");
    case AE_IFREG:
    case 0:
      break;
    default:
      return entry_refused(stored_name, "is neither a file nor a folder");
  }
  return stored_name.ends_with('/') || stored_name.ends_with('\\') ? EntryKind::Folder : EntryKind::File;
}

// Names in the archive are converted to the thread's locale; a UTF-8 one keeps every name whatever the
// process locale is.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
  ~Utf8LocaleScope() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

std::string stored_name_of(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

class Unpacker {
 public:
  Unpacker(archive* a, const fs::path& plugin_dir, std::string name, const UnpackLimits& limits)
      : a_(a), plugin_dir_(plugin_dir), name_(std::move(name)), limits_(limits) {}

  Result<void> run() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return reader_error(a_);
      if (++entries_ > limits_.max_entries) {
        return CoreError::message(fmt::format("Package has more than {} entries", limits_.max_entries));
      }
      TRY_VOID(unpack_entry(entry));
    }
    if (!ws_) return {};
    return ws_->commit();
  }

 private:
  Result<void> unpack_entry(archive_entry* entry) {
    const std::string stored = stored_name_of(entry);
    auto kind = entry_kind(entry, stored);
    if (!kind) return std::move(kind).error();
    auto parts = entry_components(stored);
    if (!parts) return std::move(parts).error();
    if (*kind == EntryKind::File && parts->empty())
      return entry_refused(stored, "names the plugin folder itself");
    if (!ws_) {
      auto ws = Workspace::create(plugin_dir_, name_);
      if (!ws) return std::move(ws).error();
      ws_ = std::move(*ws);
    }
    const mode_t mode = archive_entry_perm(entry);
    if (*kind == EntryKind::Folder) return ws_->add_folder(*parts, mode);
    return ws_->add_file(*parts, mode, [this](char* buf, size_t len) -> Result<size_t> {
      const la_ssize_t n = archive_read_data(a_, buf, len);
      if (n < 0) return reader_error(a_);
      unpacked_ += static_cast<std::uint64_t>(n);
      if (unpacked_ > limits_.max_unpacked_bytes) {
        return CoreError::message(
            fmt::format("Package unpacks to more than {} bytes", limits_.max_unpacked_bytes));
      }
      return static_cast<size_t>(n);
    });
  }

  archive* a_;
  const fs::path& plugin_dir_;
  std::string name_;
  const UnpackLimits& limits_;
  std::unique_ptr<Workspace> ws_;
  size_t entries_ = 0;
  std::uint64_t unpacked_ = 0;
};

std::uint32_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// The ZIP reader reports every Unix entry type it does not know (a FIFO, a socket) as a regular file, so
// the central directory's own type bits are checked before anything is unpacked. An archive whose
// directory cannot be walked here is left to the reader.
Result<void> refuse_special_entries(std::string_view zip) {
  constexpr std::size_t kEndRecord = 22, kEntryRecord = 46;
  if (zip.size() < kEndRecord) return {};
  const std::size_t lowest = zip.size() - std::min<std::size_t>(zip.size(), kEndRecord + 0xFFFF);
  std::size_t end = zip.size() - kEndRecord + 1;
  while (end-- > lowest) {
    if (le(zip, end, 4) == 0x06054b50) break;
    if (end == lowest) return {};
  }
  std::size_t at = le(zip, end + 16, 4);
  const std::uint32_t count = le(zip, end + 10, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at > zip.size() || zip.size() - at < kEntryRecord || le(zip, at, 4) != 0x02014b50) return {};
    const std::uint32_t made_by = le(zip, at + 4, 2) >> 8;
    const std::uint32_t name_len = le(zip, at + 28, 2);
    const std::uint32_t extra_len = le(zip, at + 30, 2);
    const std::uint32_t comment_len = le(zip, at + 32, 2);
    const std::uint32_t type = (le(zip, at + 38, 4) >> 16) & 0170000;
    if (zip.size() - at - kEntryRecord < name_len) return {};
    // 3: made on Unix, where the high half of the external attributes is the mode.
    if (made_by == 3 && type != 0 && type != 0100000 && type != 040000 && type != 0120000) {
      return entry_refused(zip.substr(at + kEntryRecord, name_len), "is neither a file nor a folder");
    }
    at += kEntryRecord + name_len + extra_len + comment_len;
  }
  return {};
}

}  // namespace

Result<void> check_plugin_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of("/\\") == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (!plain) return CoreError::message("Invalid plugin name: " + tarvelin::quoted(name));
  return {};
}

Result<void> unpack_plugin_package(const fs::path& plugin_dir, std::string_view name,
                                   const fs::path& package_path, const UnpackLimits& limits) {
  TRY_VOID(check_plugin_name(name));
  auto bytes = read_package(package_path, limits.max_package_bytes);
  if (!bytes) return std::move(bytes).error();
  TRY_VOID(refuse_special_entries(std::string_view(bytes->data(), bytes->size())));
  Utf8LocaleScope utf8_names;
  ArchivePtr a(archive_read_new());
  if (!a) return CoreError::message("cannot start the ZIP reader");
  // Registers the central-directory reader (taken for in-memory archives) and the streaming one, which alone
  // accepts an archive without entries.
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes->data(), bytes->size()) != ARCHIVE_OK)
    return reader_error(a.get());
  return Unpacker(a.get(), plugin_dir, std::string(name), limits).run();
}

}  // namespace tarvelin
