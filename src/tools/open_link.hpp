#pragma once
// Opening a link with the system's default handler.

#include <functional>
#include <string>

#include "lib/error.hpp"

namespace tarvelin {

// What hands a URL to the system; the shell passes its own.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// Hands the URL to the opener. An empty opener (no application handle stored yet) fails with
// "APP_HANDLE 尚未初始化". A refused URL fails with "打开链接失败" over the opener's error.
Result<void> open_link(const UrlOpener& open, std::string url);

}  // namespace tarvelin
