#pragma once
// The file-system plug-in's commands that work on whole files and folders, limited to the call's scopes.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_paths.hpp"
#include "app/shell_access.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Runs `command` with the front end's JSON arguments. Every path argument must be absolute and admitted by
// fs_path_allowed; a refused path fails with "forbidden path: <path>" before anything is touched.
// Commands and their arguments (answers in brackets):
//   exists {path} [bool]; read_dir {path} [[{name, isDirectory, isFile, isSymlink}]];
//   read_file {path} [array of byte values]; read_text_file {path} [text];
//   read_text_file_lines {path} [array of lines without their line ends];
//   stat, lstat {path} [{isFile, isDirectory, isSymlink, size, mtime, readonly, mode}];
//   copy_file {fromPath, toPath}; rename {oldPath, newPath}; create {path}; truncate {path, len?};
//   remove {path, options?: {recursive}}; mkdir {path, options?: {recursive}};
//   write_file {path, data: byte values, options?: {append, create}};
//   write_text_file {path, data: text, options?: {append, create}}   [null for these].
// Any other command fails with "fs.<command> is not supported".
// The argument `key` of `args` as a path a call with these scopes may use: a text without NUL bytes, admitted
// by fs_path_allowed and not naming a file of the configuration or account store (with `or_holder`, nor a
// folder that holds them). Failures: "missing or invalid argument <key>", "forbidden path: <path>"...
Result<std::filesystem::path> checked_fs_path(const nlohmann::json& args, const char* key,
                                              const ResolvedScopes& scopes, const AppPaths& paths,
                                              bool or_holder = false);

Result<nlohmann::json> run_fs_command(std::string_view command, const nlohmann::json& args,
                                      const ResolvedScopes& scopes, const AppPaths& paths);

}  // namespace tarvelin
