#pragma once
// Reading an export folder: every file beneath it, hidden files included.

#include <filesystem>
#include <string>
#include <vector>

namespace assetgen {

struct ExportFile {
  std::string key;    // "/" + the path relative to the folder, "/" as separator
  std::string bytes;  // the file's exact content
};

// Every regular file beneath `root` (symbolic links to files are read through), each folder's entries by
// name so that builds of the same export are identical. Throws std::runtime_error on an unreadable entry
// or one that is neither a file nor a folder.
std::vector<ExportFile> read_export(const std::filesystem::path& root);

}  // namespace assetgen
