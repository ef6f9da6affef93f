#pragma once
// Random names from the operating system's cryptographically strong generator.

#include <cstddef>
#include <string>

namespace tarvelin {

// n characters, each drawn uniformly and independently from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t n);

}  // namespace tarvelin
