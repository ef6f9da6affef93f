/*
 * Tests path text lexically, resolves it through the file system, and checks containment part by
 * part. The functions share no state; the containment test looks at nothing on disk.
 */
#include "fs/checked_path.hpp"

#include <algorithm>
#include <system_error>

#include "tools/io_error.hpp"

namespace tarvelin {

namespace stdfs = std::filesystem;

bool plain_absolute_path(std::string_view text) {
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return false;
  for (const auto& part : stdfs::path(text).relative_path()) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

Result<stdfs::path> resolve_existing_path(std::string_view text) {
  std::error_code ec;
  stdfs::path real = stdfs::canonical(stdfs::path(text), ec);
  if (ec) return os_error(ec);
  return real;
}

bool path_within(const stdfs::path& p, const stdfs::path& root) {
  if (root.empty()) return false;
  // Whole parts are compared, so /a/bc is not inside /a/b: the mismatch stops at "b", root's last
  // part.
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  // A trailing separator of root shows as one empty last part.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

}  // namespace tarvelin
