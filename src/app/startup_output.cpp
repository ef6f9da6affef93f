#include "app/startup_output.hpp"

#include <cstdio>

namespace tarvelin {

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tarvelin
