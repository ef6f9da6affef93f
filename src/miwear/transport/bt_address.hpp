#pragma once
// Bluetooth device addresses in one form: six upper-case two-digit hexadecimal groups joined by ":".

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::bt {

// "aa-bb-cc-dd-ee-ff", "AA:BB:..." and the like -> "AA:BB:CC:DD:EE:FF"; none for anything else.
std::optional<std::string> normalize_bt_address(std::string_view address);

}  // namespace tarvelin::bt
