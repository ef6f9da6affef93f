#pragma once
// Texts of operating-system errors in the program's one form: "No such file or directory (os error 2)".

#include <string>
#include <system_error>

#include "lib/error.hpp"

namespace tarvelin {

// The text of an errno value.
std::string os_error_text(int errnum);
// The text of a std::error_code of the system category; other categories give their own message.
std::string os_error_text(const std::error_code& ec);
// A library error carrying that text.
CoreError os_error(int errnum);
CoreError os_error(const std::error_code& ec);

}  // namespace tarvelin
