#pragma once
// Paths named from outside the core (a plug-in, a page): taken apart once, resolved once, and then only
// the resolved form is used, so a symbolic link changed between the check and the use cannot lead out.

#include <filesystem>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

// True for an absolute path without NUL bytes and without "." or ".." components.
bool plain_absolute_path(std::string_view text);

// The existing file's absolute form with every symbolic link resolved; the OS error text otherwise.
Result<std::filesystem::path> resolve_existing_path(std::string_view text);

// True when `p` is `root` or lies below it; both taken as they are (resolve them first).
bool path_within(const std::filesystem::path& p, const std::filesystem::path& root);

}  // namespace tarvelin
