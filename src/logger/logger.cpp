/*
 * Builds both sinks before installing either, so a failed folder or file open returns before
 * anything is installed, and the first record is written once the sinks are in place.
 */
#include "logger/logger.hpp"

#include <filesystem>
#include <system_error>

#include "logger/log.hpp"
#include "logger/log_format.hpp"
#include "logger/sinks.hpp"
#include "tools/io_error.hpp"

namespace tarvelin {

Result<void> init_logger(const std::filesystem::path& log_dir) {
  const std::filesystem::path dir = log_dir.string() + "/rslogs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that already exists leaves ec clear, so later runs pass here too.
  if (ec) return CoreError::library(os_error_text(ec));

  const std::filesystem::path file = dir.string() + "/" + log::LOG_FILE_STAMP.get() + ".log";
  auto console = log::make_console_sink();
  auto file_sink = log::make_append_file_sink(file);
  if (!file_sink.ok()) return std::move(file_sink).error();
  TRY_VOID(log::install_sinks({console, *file_sink}));

  log::write(log::Level::Info, "app_lib::logger", "src/logger", 104, "Logger initialization completed.");
  return {};
}

}  // namespace tarvelin
