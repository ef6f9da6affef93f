#pragma once
// Start of the process logger: console and one file per run in "<log dir>/rslogs".

#include <filesystem>

#include "lib/error.hpp"

namespace tarvelin {

// Creates "<log_dir>/rslogs" (with parents), opens "<LOG_FILE_STAMP>.log" there for appending and
// installs both sinks at level info; then logs "Logger initialization completed.". Fails with the
// file-system error text or "logger already set"; nothing stays installed after a failure. The caller
// names the folder, so the logger knows nothing of the application above it.
Result<void> init_logger(const std::filesystem::path& log_dir);

}  // namespace tarvelin
