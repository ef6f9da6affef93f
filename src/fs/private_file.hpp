#pragma once
// Files that hold key material: folders 0700, files 0600, replaced whole and atomically.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "tools/io_error.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin {

// Creates dir and its missing parents with mode 0700 and takes group and other access off dir itself.
// On failure: the I/O error, without context.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// The size above which the stores refuse to read their file.
inline constexpr std::size_t kMaxStoreFileBytes = 16 * 1024 * 1024;

// The whole file, which must be a regular file (after symlinks) of at most max_bytes. On failure: the I/O
// error, "not a regular file" or "larger than <max_bytes> bytes", without context; nothing is written.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = static_cast<std::size_t>(-1) - 1);

// Writes a temporary file (0600) beside path, syncs it and renames it over path, so readers see the old
// or the new content, never a mix. A file at path whose owner-write bit is clear is left alone and the
// write fails with "Permission denied". On failure: the I/O error, without context; path is unchanged.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Takes the exclusive lock that every process saving `path` holds around its read and write: a hidden
// ".<name>.lock" beside it (0600, never followed as a symlink). Blocks until the lock is free; it is given up
// when the descriptor is closed. On failure: the I/O error, without context.
Result<UniqueFd> lock_beside(const std::filesystem::path& path);

// Removes the ".<name>.tmp-XXXXXX" copies an interrupted replace_file_atomically left beside path. Call it
// holding lock_beside(path), so no save that is under way loses its copy. Errors are ignored.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace tarvelin
