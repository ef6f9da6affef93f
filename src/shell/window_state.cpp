/*
 * Loads and saves window geometry in a JSON file that is shared by several window labels. Reading
 * tolerates damage: bad content counts as no saved state. Writing reads the whole object, replaces
 * one label's entry and swaps the new file in by rename, so a failed write leaves the old file in
 * place.
 */
#include "shell/window_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarvelin {
namespace {

// A missing, malformed or non-object file gives an empty object, so the next save starts a fresh
// file instead of failing.
nlohmann::json read_object(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
  return j;
}

// Accepts whole numbers only (1280 passes, 1280.0 does not). The limit of one million either way
// keeps the cast to int in range.
std::optional<int> int_field(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<long long>();
  if (v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

CoreError os_error(const std::string& what, const std::filesystem::path& file, int err) {
  return CoreError::library(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")")
      .context(what + ": " + lossy_utf8(file.string()));
}

}  // namespace

std::optional<WindowState> read_window_state(const std::filesystem::path& file, const std::string& label) {
  const auto all = read_object(file);
  auto it = all.find(label);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  WindowState s;
  auto w = int_field(*it, "width");
  auto h = int_field(*it, "height");
  // A missing or non-positive size discards the entry, while a half position below costs only the
  // position.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = int_field(*it, "x");
  s.y = int_field(*it, "y");
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  if (auto m = it->find("maximized"); m != it->end() && m->is_boolean()) s.maximized = m->get<bool>();
  return s;
}

Result<void> write_window_state(const std::filesystem::path& file, const std::string& label,
                                const WindowState& state) {
  std::error_code ec;
  const auto dir = file.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error("write window state", file, ec.value());
    ::chmod(dir.c_str(), 0700);
  }
  auto all = read_object(file);
  nlohmann::json entry = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  all[label] = std::move(entry);
  const std::string text = all.dump(2) + "\n";

  // The temporary file sits in the same folder because rename can't cross file systems.
  const auto tmp = std::filesystem::path(file.string() + ".tmp");
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return os_error("write window state", tmp, errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved now because fclose may overwrite errno.
  const int write_err = errno;
  // Buffered data may fail only when flushed, so fclose is checked too; it comes first so that the
  // file is closed even after a short write.
  if (std::fclose(f) != 0 || !written) {
    ::unlink(tmp.c_str());
    return os_error("write window state", tmp, written ? errno : write_err);
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved before unlink can change it.
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_error("write window state", file, err);
  }
  return {};
}

}  // namespace tarvelin
