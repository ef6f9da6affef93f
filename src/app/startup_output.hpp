#pragma once
// Start-up progress lines: standard output, not the log, flushed at once so they keep their order
// with the console log lines.

#include <string_view>

namespace tarvelin {

void print_line(std::string_view text);

}  // namespace tarvelin
