#pragma once
// Unpacking a plug-in package (a ZIP archive) into the plug-in's own folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

inline constexpr std::size_t kMaxPackageEntries = 10'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

struct UnpackLimits {
  std::size_t max_entries = kMaxPackageEntries;
  std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// A plug-in name must be one plain path component: not empty, not "." or "..", no "/", "\" or NUL.
// Fails with "Invalid plugin name: " and the quoted name.
Result<void> check_plugin_name(std::string_view name);

// Unpacks the package at `package_path` into `plugin_dir`/`name`.
// - The name is checked before anything is read or written.
// - Entries may only be files and folders whose names stay inside the folder: "..", absolute names, links and
//   other entry kinds fail the whole unpack. Backslashes count as "/"; "." components are dropped.
// - Files and folders get the entry's permission bits masked to 0755 (never writable by the group or others,
//   no setuid, setgid or sticky bit); folders always keep their owner's 0700.
// - Files of an earlier installation that the package does not hold are kept; those it holds are replaced.
// - Everything is unpacked beside the folder first and then swapped in, so a failure leaves the installed
//   folder exactly as it was. An empty archive creates nothing.
// Errors carry the reader's or the file system's text, or one of the refusal texts.
Result<void> unpack_plugin_package(const std::filesystem::path& plugin_dir, std::string_view name,
                                   const std::filesystem::path& package_path,
                                   const UnpackLimits& limits = {});

}  // namespace tarvelin
