#pragma once
// File operations the front end runs on the way to an install; they need no device.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// Writes newId (cut or zero-padded to 12 bytes) over bytes 40 to 51 of the watch-face file, through a
// temporary file next to it that replaces the original only once it is complete and synced.
asio::awaitable<Answer> modify_watchface_id_command(CommandCall& call);

Result<void> modify_watchface_id(const std::filesystem::path& original, const std::string& new_id);

}  // namespace tarvelin::frontapi
