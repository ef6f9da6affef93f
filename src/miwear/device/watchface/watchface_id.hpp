#pragma once
// The id inside a watch-face file: read from bytes 34 to 49 for the install, rewritten at bytes 40 to 51
// by the id editor (each keeps its own range).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::miwear {

// A file shorter than this holds no id.
inline constexpr std::size_t kWatchfaceIdEnd = 50;

// Bytes 34 to 49 as text (invalid UTF-8 as U+FFFD, zero bytes kept), or nothing for content shorter
// than 50 bytes.
std::optional<std::string> watchface_id_of(std::span<const std::uint8_t> content);

// The id of the file at path (only its first 50 bytes are read), logged as "watchface_id: " + id;
// nothing when the file is shorter than 50 bytes or cannot be read.
asio::awaitable<std::optional<std::string>> read_watchface_id(std::string path);

// The content with new_id written over bytes 40 to 51: its UTF-8 bytes padded with zero bytes to 12,
// or cut to 12. Content of 51 bytes or fewer fails with "File too small to modify".
Result<std::vector<std::uint8_t>> with_watchface_id(std::vector<std::uint8_t> content,
                                                    std::string_view new_id);

// Rewrites the file's id in place: reads it ("Read file failed: " + cause), rewrites the bytes and
// replaces the file atomically through a temporary file beside it ("File replacement failed: " + cause);
// until the replacement succeeds the file is unchanged, and a failed attempt leaves no temporary file.
asio::awaitable<Result<void>> modify_watchface_id(std::string path, std::string new_id);

}  // namespace tarvelin::miwear
