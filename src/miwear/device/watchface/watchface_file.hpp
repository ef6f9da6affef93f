#pragma once
// Reading a file that the user picked, whole or its first bytes, for the watch-face id and its rewrite.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::miwear {

// The whole file named by `path`, taken literally as a file-system path (a URL text names no readable
// file). Refuses what
// is not a regular file ("Not a regular file: " + path) without waiting on it, so a FIFO or a device
// cannot stall or flood an install; other failures give the operating system's text. Reads on the
// blocking pool.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_picked_file(std::string path);

// The same read on the calling thread; at most `limit` bytes from the
// start when a limit is given.
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path,
                                                    std::optional<std::size_t> limit = std::nullopt);

// The first `limit` bytes (fewer when the file is shorter), as read_picked_file reads the whole file.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_picked_file_prefix(std::string path,
                                                                           std::size_t limit);

}  // namespace tarvelin::miwear
