#pragma once
// Classifies a file handed to the program (second launch, install) by its first and last bytes.

#include <filesystem>
#include <string>

namespace tarvelin {

// One of "abp", "quickapp", "zip", "text", "watchface", "binary", or "null" for a file that cannot be read,
// is empty or is not a regular file. Reads the first 4 and the last 256 bytes; only the UTF-8 check streams
// the file, in chunks, and stops at the first invalid byte.
std::string detect_resource_type(const std::filesystem::path& path);

}  // namespace tarvelin
