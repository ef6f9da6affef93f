#pragma once
// 128-bit UUIDs and their standard textual forms.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Accepts, with digits in either case: 32 digits; the hyphenated 8-4-4-4-12 form; that form in braces;
  // that form after "urn:uuid:". Fails with the reason, e.g. "invalid character `z` at 3".
  static Result<Uuid> parse(std::string_view text);
  // The canonical form: 36 characters, lower case, hyphenated.
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] bool is_nil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Whether the UUID's canonical text contains `short_id`; with `first_group_only`, only its first 8 digits
// are searched. Callers pass 4 lower-case hexadecimal digits.
bool uuid_contains_short_id(const Uuid& uuid, std::string_view short_id, bool first_group_only);

}  // namespace tarvelin
