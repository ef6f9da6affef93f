#include "app/startup_output.hpp"

#include <cstdio>
#include <string>

namespace tarvelin {

void print_line(std::string_view text) {
  // One write, so a log line from another thread cannot land between the text and its line feed.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarvelin
