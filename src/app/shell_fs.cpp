/*
 * Runs a page's one-shot file commands: run_fs_command looks the name up in a table and calls a
 * handler with the arguments, scopes and paths bundled in a Call. A handler first gets its path or
 * paths from checked_fs_path, which applies the scope check and then the store check, and only
 * then touches the disk. Results come back as JSON and failures as a CoreError. The code keeps no
 * state between calls apart from the constant handler table.
 */
#include "app/shell_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/private_file.hpp"
#include "tools/io_error.hpp"

namespace tarvelin {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Holds references only, so it must not outlive the run_fs_command call that builds it; a handler
// that kept one for later would be left with dangling references.
struct Call {
  const json& args;
  const ResolvedScopes& scopes;
  const AppPaths& paths;
};

CoreError io_failure(std::string_view what, const stdfs::path& p, const std::error_code& ec) {
  return os_error(ec).context(std::string(what) + " " + tarvelin::quoted(lossy_utf8(p.string())));
}

// For the plain system calls, which report through errno. Pass errno straight after the failed
// call, or a saved copy, since a later call may overwrite it.
CoreError io_failure(std::string_view what, const stdfs::path& p, int errnum) {
  return io_failure(what, p, std::error_code(errnum, std::system_category()));
}

// The files the configuration and account stores own: the page reaches them through their commands only,
// since they hold session keys and a file written around the store would break the next start.
bool store_file_name(const std::string& name) {
  for (const std::string_view file : {"config.json", "account.json"}) {
    // With "config.json" this gives ".config.json", so ".config.json.lock" and
    // ".config.json.tmp-7" match as well as the file itself, while "config.json.bak" does not.
    const std::string hidden = "." + std::string(file);
    if (name == file || name == hidden + ".lock" || name.starts_with(hidden + ".tmp-")) return true;
  }
  return false;
}

// p without "." and ".." and a trailing separator, as given and with its symlinks resolved.
std::vector<stdfs::path> both_forms(const stdfs::path& p) {
  const auto tidy = [](stdfs::path n) {
    n = n.lexically_normal();
    // "/a/./b/../c/" normalises to "/a/c/", whose filename is empty, so the parent "/a/c" is
    // taken. The has_relative_path test leaves the root "/" as it is.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, which a file about to be
  // created needs. If it fails, the tidied form is returned twice, so callers still get two
  // entries.
  stdfs::path real = stdfs::weakly_canonical(p, ec);
  return {tidy(p), ec ? tidy(p) : tidy(real)};
}

// Whether p names a store's file or, when `or_holder`, a folder that holds them.
bool touches_store(const AppPaths& paths, const stdfs::path& p, bool or_holder) {
  // Both forms are compared on both sides: the resolved form catches a link elsewhere that leads
  // into the configuration folder, and the given form catches a link inside that folder which
  // carries a store's file name.
  for (const stdfs::path& dir : both_forms(paths.config_dir)) {
    for (const stdfs::path& q : both_forms(p)) {
      if (q.parent_path() == dir && store_file_name(q.filename().string())) return true;
      // True when q runs out before it differs from dir, so q is dir itself or one of its
      // ancestors. With dir "/home/u/.config/app", "/home/u" matches and "/home/u/docs" does not.
      if (or_holder && std::mismatch(q.begin(), q.end(), dir.begin(), dir.end()).first == q.end())
        return true;
    }
  }
  return false;
}

// Handlers that move or delete whole trees pass or_holder, because acting on a parent folder would
// take the store files along with it.
Result<stdfs::path> path_arg(const Call& c, const char* key, bool or_holder = false) {
  return checked_fs_path(c.args, key, c.scopes, c.paths, or_holder);
}

// A whole number from 0 to `max`, whether the JSON holds it as signed or unsigned.
std::optional<std::uint64_t> small_uint(const json& v, std::uint64_t max) {
  // Parsed non-negative numbers are held as unsigned, but a value built in code from a signed
  // integer is held as signed, hence the two branches. With max 255, 255 passes, while 256, -1 and
  // 1.0 give none.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// An option that is absent or not a boolean yields the fallback instead of an error. The contains
// tests must come first, since operator[] on a const json requires the key to exist.
bool option(const Call& c, const char* name, bool fallback) {
  if (!c.args.is_object() || !c.args.contains("options") || !c.args["options"].is_object()) return fallback;
  const json& o = c.args["options"];
  return o.contains(name) && o[name].is_boolean() ? o[name].get<bool>() : fallback;
}

Result<json> exists(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  std::error_code ec;
  // Links are followed, so a link whose target is gone answers false.
  const bool found = stdfs::exists(*p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return io_failure("failed to check", *p, ec);
  return json(found);
}

Result<json> read_dir(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  std::error_code ec;
  json out = json::array();
  // A failed increment also turns the iterator into the end iterator, so the loop stops either way
  // and ec, checked after it, tells a failure from a normal end.
  for (stdfs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that an entry which vanishes or cannot be queried reports false flags
    // instead of ending the listing. A link to a folder has both isDirectory and isSymlink true,
    // since only is_symlink looks at the link itself.
    std::error_code e;
    const bool link = it->is_symlink(e);
    out.push_back({{"name", lossy_utf8(it->path().filename().string())},
                   {"isDirectory", it->is_directory(e)},
                   {"isFile", it->is_regular_file(e)},
                   {"isSymlink", link}});
  }
  if (ec) return io_failure("failed to read folder", *p, ec);
  return out;
}

// Shared first half of the three read commands: it checks the argument, stores the path in p and
// adds the file's name to a read failure.
Result<std::string> read_bytes(const Call& c, stdfs::path& p) {
  auto path = path_arg(c, "path");
  if (!path) return std::move(path).error();
  p = *path;
  return attach_context(read_whole_file(p),
                        [&] { return "failed to read file " + tarvelin::quoted(lossy_utf8(p.string())); });
}

Result<json> read_file(const Call& c) {
  stdfs::path p;
  auto bytes = read_bytes(c, p);
  if (!bytes) return std::move(bytes).error();
  json out = json::array();
  for (unsigned char b : *bytes) out.push_back(b);
  return out;
}

Result<json> read_text_file(const Call& c) {
  stdfs::path p;
  auto bytes = read_bytes(c, p);
  if (!bytes) return std::move(bytes).error();
  return json(lossy_utf8(*bytes));
}

Result<json> read_text_file_lines(const Call& c) {
  stdfs::path p;
  auto bytes = read_bytes(c, p);
  if (!bytes) return std::move(bytes).error();
  const std::string text = lossy_utf8(*bytes);
  json out = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed ends at the text's end, and start then passes the size and
    // stops the loop. "a\r\n\nb\n" gives "a", "" and "b": the final line feed adds no empty line,
    // and an empty file gives an empty array.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// With follow, a link is described by its target, so isSymlink can be true only for lstat.
Result<json> stat_of(const Call& c, bool follow) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  struct stat st {};
  if ((follow ? ::stat(p->c_str(), &st) : ::lstat(p->c_str(), &st)) != 0)
    return io_failure("failed to stat", *p, errno);
  // Whole milliseconds since the epoch: 5 s and 123456789 ns give 5123. The cast comes before the
  // multiplication so that it is done in 64 bits.
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  // readonly means that no write bit is set for owner, group or others, not that this process may
  // not write: 0444 gives true, 0644 false. mode is a plain number, so 0644 arrives as 420.
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", mtime_ms},
              {"readonly", (st.st_mode & 0222) == 0},
              {"mode", st.st_mode & 07777}};
}

Result<json> copy_file(const Call& c) {
  auto from = path_arg(c, "fromPath");
  if (!from) return std::move(from).error();
  // Both paths are checked before the copy starts, so a refused target leaves everything as it
  // was. An existing target file is overwritten.
  auto to = path_arg(c, "toPath");
  if (!to) return std::move(to).error();
  std::error_code ec;
  stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return io_failure("failed to copy", *from, ec);
  return json(nullptr);
}

Result<json> rename(const Call& c) {
  // Both ends use or_holder: moving a parent of the configuration folder would carry the stores
  // away, and a rename onto such a folder could displace them.
  auto from = path_arg(c, "oldPath", true);
  if (!from) return std::move(from).error();
  auto to = path_arg(c, "newPath", true);
  if (!to) return std::move(to).error();
  std::error_code ec;
  stdfs::rename(*from, *to, ec);
  if (ec) return io_failure("failed to rename", *from, ec);
  return json(nullptr);
}

// Common end of create, write_file and write_text_file; p must already be checked. Without append
// an existing file is emptied on opening, and without create a missing file is an error.
Result<json> write_bytes(const stdfs::path& p, std::string_view bytes, bool append, bool create) {
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  if (create) flags |= O_CREAT;
  const int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return io_failure("failed to open", p, errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 6 of 10 are taken, the next round sends the
  // remaining 4. An interrupted call is repeated with done unchanged.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return io_failure("failed to write", p, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only on close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return io_failure("failed to write", p, errno);
  return json(nullptr);
}

Result<json> create(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  // An existing file is emptied, not refused, because append is false.
  return write_bytes(*p, {}, false, true);
}

Result<json> write_file(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  const json& data = c.args.contains("data") ? c.args["data"] : json();
  if (!data.is_array()) return CoreError::message("missing or invalid argument data");
  std::string bytes;
  bytes.reserve(data.size());
  // All values are checked and collected before the file is opened, so a bad byte such as 256
  // leaves an existing file untouched.
  for (const json& v : data) {
    const auto b = small_uint(v, 255);
    if (!b) return CoreError::message("invalid byte in data");
    bytes.push_back(static_cast<char>(*b));
  }
  return write_bytes(*p, bytes, option(c, "append", false), option(c, "create", true));
}

Result<json> write_text_file(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  // The type test must precede get_ref, which throws when the value is not a string.
  if (!c.args.contains("data") || !c.args["data"].is_string())
    return CoreError::message("missing or invalid argument data");
  return write_bytes(*p, c.args["data"].get_ref<const std::string&>(), option(c, "append", false),
                     option(c, "create", true));
}

Result<json> truncate(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  std::uint64_t len = 0;
  if (c.args.contains("len") && !c.args["len"].is_null()) {
    // The off_t limit keeps the cast below from overflowing. A missing or null len means 0, which
    // empties the file; a len beyond the current size extends it with zero bytes.
    const auto n = small_uint(c.args["len"], std::numeric_limits<off_t>::max());
    if (!n) return CoreError::message("missing or invalid argument len");
    len = *n;
  }
  if (::truncate(p->c_str(), static_cast<off_t>(len)) != 0)
    return io_failure("failed to truncate", *p, errno);
  return json(nullptr);
}

Result<json> remove(const Call& c) {
  auto p = path_arg(c, "path", true);
  if (!p) return std::move(p).error();
  std::error_code ec;
  // remove_all treats a missing path as success, so a recursive removal can be repeated. The plain
  // remove returns false without an error in that case, which is turned into a "no such file"
  // failure.
  if (option(c, "recursive", false)) {
    stdfs::remove_all(*p, ec);
  } else if (!stdfs::remove(*p, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) return io_failure("failed to remove", *p, ec);
  return json(nullptr);
}

Result<json> mkdir(const Call& c) {
  auto p = path_arg(c, "path");
  if (!p) return std::move(p).error();
  // create_directories accepts a folder that already exists and makes missing parents. The plain
  // mkdir call fails in both cases.
  if (option(c, "recursive", false)) {
    std::error_code ec;
    stdfs::create_directories(*p, ec);
    if (ec) return io_failure("failed to create folder", *p, ec);
  } else if (::mkdir(p->c_str(), 0777) != 0) {
    return io_failure("failed to create folder", *p, errno);
  }
  return json(nullptr);
}

using Handler = Result<json> (*)(const Call&);

// Built once on first use. std::less<> lets find take the string_view command without making a
// std::string. A new command needs its entry here to be reachable.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"exists", exists},
      {"read_dir", read_dir},
      {"read_file", read_file},
      {"read_text_file", read_text_file},
      {"read_text_file_lines", read_text_file_lines},
      {"stat", [](const Call& c) { return stat_of(c, true); }},
      {"lstat", [](const Call& c) { return stat_of(c, false); }},
      {"copy_file", copy_file},
      {"create", create},
      {"truncate", truncate},
      {"remove", remove},
      {"rename", rename},
      {"write_file", write_file},
      {"write_text_file", write_text_file},
      {"mkdir", mkdir},
  };
  return table;
}

}  // namespace

Result<stdfs::path> checked_fs_path(const json& args, const char* key, const ResolvedScopes& scopes,
                                    const AppPaths& paths, bool or_holder) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return CoreError::message(std::string("missing or invalid argument ") + key);
  const std::string& text = args[key].get_ref<const std::string&>();
  // System calls stop at the first NUL, so the path opened would be shorter than the one checked:
  // "/a/x\0.txt" would open "/a/x".
  if (text.find('\0') != std::string::npos)
    return CoreError::message(std::string("invalid argument ") + key + ": the path holds a NUL byte");
  const stdfs::path p(text);
  if (!fs_path_allowed(scopes, paths, p))
    return CoreError::message("forbidden path: " + lossy_utf8(p.string()));
  if (touches_store(paths, p, or_holder)) {
    return CoreError::message("forbidden path: " + lossy_utf8(p.string()) +
                              " (the settings and accounts are changed through their own commands)");
  }
  return p;
}

Result<json> run_fs_command(std::string_view command, const json& args, const ResolvedScopes& scopes,
                            const AppPaths& paths) {
  const auto& table = handlers();
  auto it = table.find(command);
  if (it == table.end()) return CoreError::message("fs." + std::string(command) + " is not supported");
  return it->second(Call{args, scopes, paths});
}

}  // namespace tarvelin
