#pragma once
// File operations the front end runs on the way to an install; they need no device.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// The resource type name of the file at path ("null" when it cannot be read).
asio::awaitable<Answer> get_file_type_command(CommandCall& call);

// Writes newId (cut or zero-padded to 12 bytes) over bytes 40 to 51 of the watch-face file at originalPath,
// replacing the file atomically.
asio::awaitable<Answer> modify_watchface_id_command(CommandCall& call);

}  // namespace tarvelin::frontapi
