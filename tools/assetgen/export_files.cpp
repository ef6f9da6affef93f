/*
 * Walks a folder tree depth first and loads each file whole into memory, appending to one shared
 * vector; an entry it can't handle ends the whole read with an exception.
 */
#include "export_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace assetgen {
namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

void walk(const fs::path& dir, const std::string& prefix, std::vector<ExportFile>& out) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
  // Directory iteration order is unspecified. Sorting per folder puts `a/x` before `a.js`, since
  // `a` < `a.js`, so the result isn't ordered by full key.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    const std::string key = prefix + "/" + e.path().filename().string();
    // A linked folder could loop back on itself, so only real folders are entered.
    if (e.is_directory() && !e.is_symlink()) {
      walk(e.path(), key, out);
    } else if (e.is_regular_file()) {
      out.push_back({key, read_bytes(e.path())});
    } else {
      // Reached by a link to a folder, a dangling link, a socket or a pipe.
      throw std::runtime_error("not a file or folder: " + e.path().string());
    }
  }
}

}  // namespace

std::vector<ExportFile> read_export(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error("no export folder at " + root.string());
  std::vector<ExportFile> out;
  // The empty prefix gives top-level keys their leading slash: "" grows to "/js", then
  // "/js/app.js".
  walk(root, "", out);
  return out;
}

}  // namespace assetgen
