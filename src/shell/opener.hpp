#pragma once
// What the system opener may be asked to open: web and mail links, and local files.

#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

// The URI to hand to the system's default handler: an http, https, mailto, tel or file URI as given,
// or an absolute path turned into a file URI. Other schemes (custom handlers, script URLs) and relative
// paths are refused with "refusing to open <url>".
Result<std::string> opener_uri(std::string_view url);

}  // namespace tarvelin
