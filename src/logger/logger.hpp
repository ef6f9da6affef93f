#pragma once
// Start of the process logger: console and one file per run in "<log dir>/rslogs".

#include "lib/error.hpp"

namespace tarvelin {

// Reads APP_HANDLE, creates "<log dir>/rslogs" (with parents), opens "<LOG_FILE_STAMP>.log" there for
// appending and installs both sinks at level info; then logs "Logger initialization completed.".
// Fails with "APP_HANDLE 未初始化", "无法获取日志目录", the file-system error text or "logger already set";
// nothing stays installed after a failure.
Result<void> init_logger();

}  // namespace tarvelin
