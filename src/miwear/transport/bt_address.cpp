/*
 * Brings a 17-character Bluetooth address to one spelling, upper case with colons (0a-1b becomes
 * 0A:1B), and returns nothing for any other form.
 */
#include "miwear/transport/bt_address.hpp"

#include <cctype>

namespace tarvelin::bt {

std::optional<std::string> normalize_bt_address(std::string_view address) {
  if (address.size() != 17) return std::nullopt;
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    // Indexes 2, 5, 8, 11 and 14 hold separators.
    if (i % 3 == 2) {
      if (c != ':' && c != '-') return std::nullopt;
      out.push_back(':');
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace tarvelin::bt
