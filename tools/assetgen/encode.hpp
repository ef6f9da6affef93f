#pragma once
// What the table stores of a file: its Brotli stream and, for scripts, the hash a content policy names.

#include <string>
#include <string_view>

namespace assetgen {

// One Brotli stream of `bytes` at quality 11 with a 22-bit window. Throws std::runtime_error if the
// encoder fails.
std::string brotli_compress(std::string_view bytes);

// "'sha256-" + the standard Base64 of the SHA-256 digest of `bytes` + "'".
std::string script_hash(std::string_view bytes);

// Whether the key names a JavaScript file, whose hash goes into the table.
bool is_script(std::string_view key);

}  // namespace assetgen
