#pragma once
// A JSON number as the reader classifies it, and the checked conversions of record fields.

#include <cstdint>
#include <limits>
#include <type_traits>

#include "records/json_error.hpp"

namespace tarvelin::records {

// Integers that fit 64 bits stay integers; anything with a fraction or exponent is floating point.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number unsigned_int(std::uint64_t v) { return {Kind::kUnsigned, v, 0, 0}; }
  static Number signed_int(std::int64_t v) { return {Kind::kSigned, 0, v, 0}; }
  static Number floating(double v) { return {Kind::kFloat, 0, 0, v}; }

  [[nodiscard]] Unexpected unexpected() const {
    switch (kind) {
      case Kind::kUnsigned:
        return Unexpected::unsigned_int(u);
      case Kind::kSigned:
        return Unexpected::signed_int(i);
      case Kind::kFloat:
        return Unexpected::floating(f);
    }
    return Unexpected::null();
  }
};

template <class Int>
constexpr const char* integer_type_name() {
  constexpr bool s = std::is_signed_v<Int>;
  switch (sizeof(Int)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// An integer field: in range or "invalid value"; a floating-point number is "invalid type".
template <class Int>
JsonResult<Int> number_to_integer(const Number& n) {
  constexpr auto kName = integer_type_name<Int>();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u <= kMax) return static_cast<Int>(n.u);
      return invalid_value(n.unexpected(), kName);
    case Number::Kind::kSigned:
      if (n.i >= kMin && (n.i < 0 || static_cast<std::uint64_t>(n.i) <= kMax)) return static_cast<Int>(n.i);
      return invalid_value(n.unexpected(), kName);
    case Number::Kind::kFloat:
      break;
  }
  return invalid_type(n.unexpected(), kName);
}

// A floating-point field accepts any number.
template <class F>
JsonResult<F> number_to_float(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return static_cast<F>(n.u);
    case Number::Kind::kSigned:
      return static_cast<F>(n.i);
    case Number::Kind::kFloat:
      break;
  }
  return static_cast<F>(n.f);
}

}  // namespace tarvelin::records
