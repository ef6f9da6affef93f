#pragma once
// Outcomes of the async primitives: error codes with the runtime's own texts, and the value-or-code pair
// that receiving operations complete with.

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "lib/error.hpp"

namespace tarvelin::async {

// The empty value of channels and signals that carry no data.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

enum class AsyncErrc {
  channel_closed = 1,  // the other end went away without sending
  deadline_elapsed,    // a timed wait ran out
  lagged,              // a broadcast receiver fell behind and missed messages
  channel_empty,       // a non-waiting receive found nothing
};

const std::error_category& async_category() noexcept;
std::error_code make_error_code(AsyncErrc e) noexcept;

// The error as a CoreError carrying the code's text ("channel closed", "deadline has elapsed", ...).
CoreError async_error(std::error_code ec);

// What a receive completes with: a value, or the code that says why there is none.
template <class T>
struct Received {
  std::error_code error;
  std::optional<T> value;

  static Received of(T v) { return Received{{}, std::move(v)}; }
  static Received failed(std::error_code ec) { return Received{ec, std::nullopt}; }

  bool ok() const noexcept { return !error && value.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  bool is(AsyncErrc e) const noexcept { return error == make_error_code(e); }
  // The value or the error with the runtime's text.
  Result<T> into_result() && {
    if (ok()) return std::move(*value);
    return async_error(error ? error : make_error_code(AsyncErrc::channel_closed));
  }
};

}  // namespace tarvelin::async

template <>
struct std::is_error_code_enum<tarvelin::async::AsyncErrc> : std::true_type {};
