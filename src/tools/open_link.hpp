#pragma once
// Opening a link with the system's default handler.

#include <string>

#include "app/shell.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Hands the URL to the shell's opener. `shell` is null while the application handle is not stored: fails with
// "APP_HANDLE 尚未初始化". A refused URL fails with "打开链接失败" over the opener's error.
Result<void> open_link(Shell* shell, std::string url);

}  // namespace tarvelin
