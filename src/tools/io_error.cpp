/*
 * Builds operating-system error texts and wraps them as library errors, with the errno overload
 * doing the formatting.
 */
#include "tools/io_error.hpp"

#include <fmt/format.h>

namespace tarvelin {

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::system_category().message(errnum), errnum);
}

std::string os_error_text(const std::error_code& ec) {
  // Generic codes are errno values too, so both categories get the numbered form.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

CoreError os_error(int errnum) { return CoreError::library(os_error_text(errnum)); }

CoreError os_error(const std::error_code& ec) { return CoreError::library(os_error_text(ec)); }

}  // namespace tarvelin
