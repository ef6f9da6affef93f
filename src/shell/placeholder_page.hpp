#pragma once
// The page the window shows until the embedded front end is built in.

#include <string_view>

namespace tarvelin {

std::string_view placeholder_page_html();

}  // namespace tarvelin
