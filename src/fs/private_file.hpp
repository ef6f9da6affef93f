#pragma once
// Files that hold key material: folders 0700, files 0600, replaced whole and atomically.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "tools/io_error.hpp"

namespace tarvelin {

// Creates dir and its missing parents with mode 0700 and takes group and other access off dir itself.
// On failure: the I/O error, without context.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// The whole file. On failure: the I/O error, without context.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a temporary file (0600) beside path, syncs it and renames it over path, so readers see the old
// or the new content, never a mix. A file at path whose owner-write bit is clear is left alone and the
// write fails with "Permission denied". On failure: the I/O error, without context; path is unchanged.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvelin
