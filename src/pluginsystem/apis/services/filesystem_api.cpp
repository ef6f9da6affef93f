/*
 * Lets a plug-in read files its user picked or that lie in its own folder. pickFile asks the user,
 * records the choice for that plug-in and, on request, keeps the decoded text in memory; readFile
 * checks the path against those records, then answers either base64 of bytes read from disk or a
 * slice of the kept text. unloadFile drops the kept text. Picks are shared by all calls behind one
 * mutex and grouped by plug-in name, so decoded reads need an earlier pick that asked for
 * decoding.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "account/micloud/cloud_crypto.hpp"
#include "fs/checked_path.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/apis/services/service_support.hpp"
#include "pluginsystem/apis/services/text_decode.hpp"
#include "records/record.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin::plugins {

struct PickFileOptions {
  bool decode_text = false;
  std::optional<std::string> encoding;
};
// `offset` and `len` count bytes in a raw read but characters of the decoded text when
// `decode_text` is set.
struct ReadFileOptions {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  bool decode_text = false;
};
struct PickFileReturn {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t text_len = 0;
};

}  // namespace tarvelin::plugins

// The quoted names are the keys in the JSON exchanged with scripts; renaming a member is harmless,
// renaming a key is not.
template <>
struct tarvelin::records::Record<tarvelin::plugins::PickFileOptions> {
  using R = tarvelin::plugins::PickFileOptions;
  static constexpr std::string_view name = "PickFileOptions";
  static constexpr auto fields =
      std::tuple{field("decode_text", &R::decode_text), field("encoding", &R::encoding)};
};
template <>
struct tarvelin::records::Record<tarvelin::plugins::ReadFileOptions> {
  using R = tarvelin::plugins::ReadFileOptions;
  static constexpr std::string_view name = "ReadFileOptions";
  static constexpr auto fields =
      std::tuple{field("offset", &R::offset), field("len", &R::len), field("decode_text", &R::decode_text)};
};
template <>
struct tarvelin::records::Record<tarvelin::plugins::PickFileReturn> {
  using R = tarvelin::plugins::PickFileReturn;
  static constexpr std::string_view name = "PickFileReturn";
  static constexpr auto fields =
      std::tuple{field("path", &R::path), field("size", &R::size), field("text_len", &R::text_len)};
};

namespace tarvelin::plugins {
namespace {

namespace stdfs = std::filesystem;

// What one plug-in's user has picked: the texts and their resolved forms, and the decoded texts. A pick
// grants the plug-in that asked for it only.
struct Picks {
  // Holds each pick as the dialog gave it and, for plain paths, also in resolved form.
  std::set<std::string> paths;
  // Decoded texts, keyed by the location exactly as picked.
  std::map<std::string, std::string> texts;
};

std::mutex picks_m;
std::map<std::string, Picks>& all_picks() {
  static std::map<std::string, Picks> picks;
  return picks;
}

template <class F>
auto with_picks(const std::string& plugin, F&& op) {
  // The lock is held while `op` runs and the mutex is not recursive, so `op` must not call
  // with_picks again. The first use for a plug-in creates an empty record.
  std::lock_guard lock(picks_m);
  return op(all_picks()[plugin]);
}

stdfs::path plugin_folder(const ApiCall& call) {
  stdfs::path dir;
  with_calling_plugin(call, [&](Plugin& p) { dir = p.path; });
  return dir;
}

template <class T>
std::optional<T> options_at(const ApiCall& call, std::size_t i) {
  // A missing argument, a failed conversion and malformed JSON all give none; pickFile then goes
  // on without decoding, while readFile refuses.
  if (call.size() <= i) return std::nullopt;
  auto text = call.text(i);
  if (!text.ok()) return std::nullopt;
  auto o = records::read_json<T>(*text);
  if (!o.ok()) return std::nullopt;
  return std::move(o).value();
}

// Waits for the user's choice; the outer none means the dialog went away without answering.
std::optional<std::optional<std::vector<std::string>>> ask_user(Shell& shell) {
  struct Reply {
    std::promise<std::optional<std::optional<std::vector<std::string>>>> promise;
    bool sent = false;
    // Runs when the last holder of the callback lets go of it. Without this value a dialog dropped
    // unanswered would leave the waiting thread stuck.
    ~Reply() {
      if (!sent) promise.set_value(std::nullopt);
    }
  };
  auto reply = std::make_shared<Reply>();
  auto answer = reply->promise.get_future();
  shell.show_open_dialog(OpenDialogOptions{}, [reply](std::optional<std::vector<std::string>> paths) mutable {
    // A promise takes one value and throws on a second, so later answers are ignored.
    if (reply->sent) return;
    reply->sent = true;
    // A cancelled dialog arrives as an inner none inside a filled outer value, which keeps it
    // apart from a dialog that never answered.
    reply->promise.set_value(std::move(paths));
  });
  // Gives up this function's own reference before waiting; otherwise the destructor could not run
  // while get() blocks.
  reply.reset();
  return answer.get();
}

// The local path of a picked location: a file address becomes its path; other addresses are not files.
std::optional<std::string> local_path(const std::string& text) {
  if (text.find("://") == std::string::npos) return text;
  if (text.starts_with("file://")) return text.substr(7);
  return std::nullopt;
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::message("read file failed");
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

NativeResult pick_file(ApiCall& call) {
  const auto options = options_at<PickFileOptions>(call, 0);
  Shell* shell = nullptr;
  (void)with_plugin_manager([&](PluginManager& m) { shell = m.host().shell ? m.host().shell() : nullptr; });
  if (!shell) return CoreError::message("APP_HANDLE not initialized");
  auto answer = ask_user(*shell);
  if (!answer) return CoreError::message("Failed to receive file path");
  // Cancelling is not a failure: the script's promise resolves with undefined.
  if (!*answer || (*answer)->empty()) return call.undefined();
  const std::string text = (**answer)[0];

  std::optional<std::string> resolved;
  if (text.find("://") == std::string::npos) {
    std::error_code ec;
    stdfs::path c = stdfs::canonical(text, ec);
    // If resolving fails, the text itself stands in for the resolved form.
    resolved = ec ? text : c.string();
  }
  with_picks(call.plugin(), [&](Picks& p) {
    p.paths.insert(text);
    if (resolved) p.paths.insert(*resolved);
  });

  const auto local = local_path(text);
  if (!local) return CoreError::message("open file failed");
  UniqueFd fd(::open(local->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return CoreError::message("open file failed");
  // `text_len` starts as the byte size and becomes a character count only when the text is decoded
  // below.
  PickFileReturn out{text, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_size)};
  if (options && options->decode_text) {
    auto bytes = read_all(fd.get());
    if (!bytes.ok()) return bytes.error();
    std::string decoded = decode_text(*bytes, options->encoding);
    out.text_len = char_count(decoded);
    // `out.path` carries this same key, so a script must pass it back unchanged to readFile to
    // find the text. Picking the file again with decoding replaces the old text.
    with_picks(call.plugin(), [&](Picks& p) { p.texts.insert_or_assign(text, std::move(decoded)); });
  }
  return call.string(records::write_json(out));
}

// The file the call may read: the text resolved once (symbolic links followed) and allowed when that form
// is a file the user picked for this plug-in or lies inside the plug-in's own folder. What is opened is
// the resolved form, so a link changed after the check cannot lead elsewhere.
Result<stdfs::path> allowed_path(const ApiCall& call, const std::string& text) {
  const CoreError refused = CoreError::message("Path not allowed, pick it first");
  // Addresses are not resolved, so they must match a picked text exactly.
  if (text.find("://") != std::string::npos) {
    const bool picked = with_picks(call.plugin(), [&](Picks& p) { return p.paths.contains(text); });
    if (!picked) return refused;
    auto local = local_path(text);
    if (!local) return CoreError::message("Failed to open file");
    return stdfs::path(*local);
  }
  if (!plain_absolute_path(text)) return refused;
  auto checked = resolve_existing_path(text);
  if (!checked.ok()) return CoreError::message("canonicalize failed");
  const std::string real = checked->string();
  const bool picked = with_picks(call.plugin(), [&](Picks& p) { return p.paths.contains(real); });
  if (picked) return *checked;
  // The folder is resolved as well, so a plug-in folder reached through a link still compares
  // correctly with the resolved file.
  auto folder = resolve_existing_path(plugin_folder(call).string());
  if (folder.ok() && path_within(*checked, *folder)) return *checked;
  return refused;
}

NativeResult read_raw(ApiCall& call, const stdfs::path& path, const ReadFileOptions& o) {
  // A resolved path does not end in a link, so one found there now was put in place afterwards,
  // and the open fails.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return CoreError::message("Failed to open file");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return CoreError::message("Failed to open file");
  // Capping the offset keeps the cast to a signed type from turning negative.
  if (::lseek(fd.get(), static_cast<off_t>(std::min<std::uint64_t>(o.offset, INT64_MAX)), SEEK_SET) < 0)
    return CoreError::message("seek failed");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // An offset at or past the end leaves zero bytes, avoiding an unsigned wrap. With size 10,
  // offset 8 and len 5, `left` is 2 and two bytes are read. This also bounds the buffer by the
  // file's size, however large `len` is.
  const std::uint64_t left = o.offset >= size ? 0 : size - o.offset;
  std::string bytes(static_cast<std::size_t>(std::min(o.len, left)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CoreError::message("read failed");
    // The file may have shrunk since fstat; the buffer is then cut to what was actually read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return call.string(micloud::base64_encode(bytes));
}

NativeResult read_file(ApiCall& call) {
  // Tested before any conversion, so a number or object is refused rather than turned into a path.
  const bool has_path = call.size() >= 1 && jsc_value_is_string(call.arg(0));
  const auto options = options_at<ReadFileOptions>(call, 1);
  if (!has_path) return CoreError::message("path required");
  auto text = call.text(0);
  if (!text.ok()) return CoreError::message("path required");
  auto path = allowed_path(call, *text);
  if (!path.ok()) return path.error();
  if (!options) return CoreError::message("options required");
  if (!options->decode_text) return read_raw(call, *path, *options);

  // Decoded reads slice the text kept at pick time, so later changes to the file do not show.
  std::optional<std::string> cached = with_picks(call.plugin(), [&](Picks& p) -> std::optional<std::string> {
    auto it = p.texts.find(*text);
    if (it == p.texts.end()) return std::nullopt;
    return it->second;
  });
  if (!cached) return CoreError::message("File content not cached");
  const std::uint64_t n = char_count(*cached);
  // `len` is capped at `n` before adding so that a huge value cannot wrap the sum. With n 10,
  // offset 3 and the largest `len`, the sum is 13, `end` is 10 and seven characters are returned.
  const std::uint64_t end = std::min(n, options->offset + std::min(options->len, n));
  // Also refuses a `len` of zero, where a raw read would answer an empty text. An offset so large
  // that the sum wraps ends up here too.
  if (options->offset >= end) return CoreError::message("Invalid offset or len");
  return call.string(char_slice(*cached, options->offset, end - options->offset));
}

NativeResult unload_file(ApiCall& call) {
  if (call.size() < 1 || !jsc_value_is_string(call.arg(0))) return CoreError::message("path required");
  auto text = call.text(0);
  if (!text.ok()) return CoreError::message("path required");
  const bool removed = with_picks(call.plugin(), [&](Picks& p) {
    p.texts.erase(*text);
    // The answer tells whether this exact text was on the pick list, not whether decoded text was
    // kept.
    return p.paths.erase(*text) > 0;
  });
  return call.boolean(removed);
}

}  // namespace

// unloadFile alone turns off the permission check, so a plug-in can free its kept text without the
// namespace's grant.
ApiModule filesystem_api() {
  return {"filesystem",
          {
              {"pickFile", 1, NativeKind::kPromise, pick_file},
              {"readFile", 2, NativeKind::kPromise, read_file},
              {"unloadFile", 1, NativeKind::kSync, unload_file, false},
          }};
}

}  // namespace tarvelin::plugins
