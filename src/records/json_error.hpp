#pragma once
// Errors of the record reader, worded as the common JSON reader words them, with an optional position.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/error.hpp"

namespace tarvelin::records {

struct JsonError {
  std::string message;
  std::size_t line = 0;  // 0 while unknown; errors read from a parsed value never get one
  std::size_t column = 0;
  // Where the value found is quoted inside message ("`5`" in "integer `5`"), so it can be dropped.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;

  [[nodiscard]] bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when positioned.
  [[nodiscard]] std::string text() const;
  // The same text as a library error, for the core's error chain.
  [[nodiscard]] CoreError to_core_error() const { return CoreError::library(text()); }
  // The same error without the value found ("invalid type: string, expected a sequence"); for fields that
  // hold key material.
  [[nodiscard]] JsonError without_value() const;
};

// A value or a JsonError; the reader's own small result type.
template <class T>
class [[nodiscard]] JsonResult {
 public:
  JsonResult(T value)
      : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  JsonResult(JsonError err)
      : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const JsonError& error() const& { return std::get<1>(v_); }
  JsonError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, JsonError> v_;
};

template <>
class [[nodiscard]] JsonResult<void> {
 public:
  JsonResult() = default;
  JsonResult(JsonError err) : err_(std::move(err)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const JsonError& error() const& { return err_; }
  JsonError&& error() && { return std::move(err_); }

 private:
  JsonError err_;
  bool failed_ = false;
};

// Syntax errors of JSON text.
enum class ErrorCode {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};
std::string_view error_code_text(ErrorCode code);

// What was found where something else was expected ("string \"x\"", "integer `5`", "null", ...).
class Unexpected {
 public:
  static Unexpected null() { return Unexpected(Kind::kNull); }
  static Unexpected boolean(bool b) { return with_text(Kind::kBool, b ? "true" : "false"); }
  static Unexpected unsigned_int(std::uint64_t v) { return with_text(Kind::kInteger, std::to_string(v)); }
  static Unexpected signed_int(std::int64_t v) { return with_text(Kind::kInteger, std::to_string(v)); }
  static Unexpected floating(double v);
  static Unexpected string(std::string_view s) { return with_text(Kind::kString, std::string(s)); }
  static Unexpected sequence() { return Unexpected(Kind::kSequence); }
  static Unexpected map() { return Unexpected(Kind::kMap); }
  static Unexpected byte_array() { return Unexpected(Kind::kBytes); }
  static Unexpected unit_variant() { return Unexpected(Kind::kUnitVariant); }

  [[nodiscard]] std::string text() const;
  // The text split around the quoted value: text() == head() + value_text().
  [[nodiscard]] std::string head() const;
  [[nodiscard]] std::string value_text() const;

 private:
  enum class Kind { kNull, kBool, kInteger, kFloat, kString, kSequence, kMap, kBytes, kUnitVariant };
  explicit Unexpected(Kind k) : kind_(k) {}
  static Unexpected with_text(Kind k, std::string t) {
    Unexpected u(k);
    u.text_ = std::move(t);
    return u;
  }
  Kind kind_;
  std::string text_;
};

// What a reader expected: a fixed text, or a prefix and a name ("struct " + "MiWearState").
class Expected {
 public:
  constexpr Expected(const char* text) : first_(text) {}       // NOLINT(google-explicit-constructor)
  constexpr Expected(std::string_view text) : first_(text) {}  // NOLINT(google-explicit-constructor)
  constexpr Expected(std::string_view prefix, std::string_view name) : first_(prefix), second_(name) {}
  [[nodiscard]] std::string text() const { return std::string(first_) + std::string(second_); }

 private:
  std::string_view first_;
  std::string_view second_;
};

JsonError syntax_error(ErrorCode code);  // unpositioned; the reader adds the position
JsonError custom_error(std::string message);
JsonError invalid_type(const Unexpected& found, const Expected& expected);
JsonError invalid_value(const Unexpected& found, const Expected& expected);
JsonError invalid_length(std::size_t length, const Expected& expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected);

}  // namespace tarvelin::records

// Propagation inside readers: both evaluate expr once and return its error from the enclosing function.
#define TARVELIN_JSON_CONCAT_(a, b) a##b
#define TARVELIN_JSON_CONCAT(a, b) TARVELIN_JSON_CONCAT_(a, b)
#define JSON_TRY_VOID(expr)                                         \
  do {                                                              \
    auto _tarvelin_jr = (expr);                                     \
    if (!_tarvelin_jr.ok()) return std::move(_tarvelin_jr).error(); \
  } while (0)
#define JSON_TRY_ASSIGN(lhs, expr) \
  JSON_TRY_ASSIGN_IMPL(TARVELIN_JSON_CONCAT(_tarvelin_jr_, __LINE__), lhs, expr)
#define JSON_TRY_ASSIGN_IMPL(tmp, lhs, expr)    \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
