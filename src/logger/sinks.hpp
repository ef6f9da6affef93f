#pragma once
// The two sinks of the log: standard output (console line form) and the run's file (file line form).

#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::log {

// Writes console lines to standard output, whole and flushed.
spdlog::sink_ptr make_console_sink();

// Opens `path` for appending and writes file lines to it; its folder is made 0700 and the file 0600,
// whatever the umask, and a symlink in place of either fails the open. Each line goes out in one
// write(2), so lines reach the file whole and in order. Fails with the file-system error text.
Result<spdlog::sink_ptr> make_append_file_sink(const std::filesystem::path& path);

// Installs the process logger: every record of level info or above goes to `sinks`, in order.
// Fails with "logger already set" when one is installed; the given sinks are then dropped.
Result<void> install_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace tarvelin::log
