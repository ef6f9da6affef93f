/*
 * Writes a desktop entry that starts the given program and makes it the user's handler for the
 * link scheme. register_desktop_entry drives the sequence: the path is quoted, put into the
 * template and written to the applications folder, and only then is the handler registered. An
 * error up to the write ends the sequence, while a handler error is returned beside the path of
 * the written entry.
 */
#include "interface/deeplink/desktop_entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tools/io_error.hpp"
#include "tools/random.hpp"
#include "tools/unique_fd.hpp"

extern char** environ;

namespace tarvelin {

const std::string_view kDesktopEntryTemplate =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.5\n"
    "Name=Tarvelin\n"
    "Comment=Toolbox for Vela watches and bands\n"
    "Exec=@EXEC@ %u\n"
    "Terminal=false\n"
    "Categories=Utility;\n"
    "MimeType=x-scheme-handler/tarvelin;\n"
    "StartupNotify=true\n";

namespace {

constexpr std::string_view kPlaceholder = "@EXEC@";

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  // The temporary file sits in the target's own folder because rename() replaces atomically only
  // within one file system. The random suffix keeps concurrent writers apart.
  const auto temp = target.parent_path() / ("." + target.filename().string() + "." + random_alphanumeric(10));
  // O_EXCL makes an existing file of this name an error instead of writing into it.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return os_error(errno).context("cannot write " + path_text(temp));
  while (!text.empty()) {
    ssize_t r = ::write(fd.get(), text.data(), text.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      return os_error(e).context("cannot write " + path_text(temp));
    }
    // write() may accept only part of the text, so the loop goes on with what is left.
    text.remove_prefix(static_cast<size_t>(r));
  }
  // fchmod sets the exact mode, since the umask may have narrowed the one given to open(). fsync
  // comes before the rename so that the final name does not appear with contents that are not yet
  // on disk.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first because unlink() may overwrite errno.
    const int e = errno;
    ::unlink(temp.c_str());
    return os_error(e).context("cannot write " + path_text(target));
  }
  return {};
}

}  // namespace

Result<std::string> desktop_exec_argument(const std::filesystem::path& program) {
  std::string quoted_arg = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (unsigned char c : program.native()) {
    if (c < 0x20 || c == 0x7F) {
      return CoreError::message("the program path cannot stand in a desktop entry: " +
                                tarvelin::quoted(program.native()));
    }
    // Inside quotes these four are escaped with a backslash; "%" is a field code unless doubled.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted_arg += '\\';
    if (c == '%') quoted_arg += '%';
    quoted_arg += static_cast<char>(c);
  }
  quoted_arg += '"';
  // The value of a string key escapes each backslash once more.
  std::string value;
  // For example, "$" leaves the first pass as "\$" and this one as "\\$"; a backslash in the path
  // ends up as four.
  for (char c : quoted_arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Result<std::string> render_desktop_entry(const std::filesystem::path& program) {
  auto exec = desktop_exec_argument(program);
  if (!exec) return std::move(exec).error();
  std::string text(kDesktopEntryTemplate);
  // One replacement only, so a path that itself contains the placeholder text is kept as it is.
  // The template must contain the placeholder, or replace() would throw.
  text.replace(text.find(kPlaceholder), kPlaceholder.size(), *exec);
  return text;
}

Result<std::filesystem::path> install_desktop_entry(const AppPaths& paths,
                                                    const std::filesystem::path& program) {
  auto text = render_desktop_entry(program);
  if (!text) return std::move(text).error();
  const auto dir = paths.data_dir.parent_path() / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(ec).context("cannot create the folder " + path_text(dir));
  const auto target = dir / kDesktopEntryName;
  TRY_VOID(write_file_atomically(target, *text));
  return target;
}

Result<void> register_scheme_handler() {
  std::vector<std::string> args = {"xdg-mime", "default", std::string(kDesktopEntryName),
                                   std::string(kSchemeMimeType)};
  std::vector<char*> argv;
  // These pointers refer to the strings in `args`, which must stay unchanged until the spawn; the
  // null pointer ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  if (int e = ::posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, argv.data(), environ); e != 0) {
    return os_error(e).context("cannot run xdg-mime");
  }
  int status = 0;
  // Also reaps the child; a signal that interrupts the wait just restarts it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error(errno).context("cannot wait for xdg-mime");
  }
  // Death by a signal counts as a failure, just like a nonzero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return CoreError::message("xdg-mime could not register the tarvelin:// handler");
  }
  return {};
}

Result<DesktopRegistration> register_desktop_entry(const AppPaths& paths,
                                                   const std::filesystem::path& program,
                                                   const std::function<Result<void>()>& register_handler) {
  auto entry = install_desktop_entry(paths, program);
  if (!entry) return std::move(entry).error();
  DesktopRegistration done{std::move(*entry), std::nullopt};
  if (auto r = register_handler(); !r) done.handler_error = r.error().full_text();
  return done;
}

}  // namespace tarvelin
