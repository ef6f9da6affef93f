#pragma once
// A 128-bit UUID: parsed from the usual text forms, written as lower-case 8-4-4-4-12 text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarvelin {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all bits zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts 32 hex digits, the hyphenated 36-character form, that form in braces, or after "urn:uuid:";
  // hex digits in either case. On failure returns the reason text (without any prefix).
  static std::variant<Uuid, std::string> parse(std::string_view text);

  // Lower-case hyphenated form, 36 characters.
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] constexpr const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] constexpr bool is_nil() const {
    for (auto b : bytes_)
      if (b != 0) return false;
    return true;
  }
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tarvelin
