#pragma once
// Errors as values: a chain of links, outermost first, each with a message and at most one cause.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/utf8.hpp"

namespace tarvelin {

class CoreError {
 public:
  // A message error: its own text, no cause.
  static CoreError message(std::string text);
  // A library error: the library's text, optionally with the library's own cause chain below it.
  static CoreError library(std::string text);
  static CoreError library(std::string text, CoreError cause);

  // Puts a context link above this error; the chain below stays unchanged.
  [[nodiscard]] CoreError context(std::string text) const&;
  [[nodiscard]] CoreError context(std::string text) &&;
  // The same chain with `prefix` written before the outermost text, for an answer that must show that
  // text after its own words ("连接失败: " + the cause); nothing below the outermost link changes.
  [[nodiscard]] CoreError prefixed(std::string_view prefix) const;

  // The outermost message alone.
  [[nodiscard]] const std::string& plain_text() const;
  // Every message, outermost first, joined by ": ".
  [[nodiscard]] std::string full_text() const;
  // The outermost message, then "Caused by:" and the causes (numbered when two or more).
  [[nodiscard]] std::string diagnostic_text() const;

  // The cause below the outermost link, if any.
  [[nodiscard]] std::optional<CoreError> cause() const;

 private:
  struct Link {
    std::string text;
    std::shared_ptr<const Link> cause;
  };
  explicit CoreError(std::shared_ptr<const Link> head) : head_(std::move(head)) {}
  // Shared and immutable, so copies are cheap and safe to read from any thread.
  std::shared_ptr<const Link> head_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(CoreError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT(google-explicit-constructor)
  template <class U, std::enable_if_t<std::is_convertible_v<U&&, T> && !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, CoreError>,
                                      int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const CoreError& error() const& { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) {
      std::fprintf(stderr, "called value() on an error: %s\n", std::get<1>(v_).full_text().c_str());
      std::abort();
    }
  }
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(CoreError err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {
    if (err_) {
      std::fprintf(stderr, "called value() on an error: %s\n", err_->full_text().c_str());
      std::abort();
    }
  }
  const CoreError& error() const& { return *err_; }
  CoreError&& error() && { return std::move(*err_); }

 private:
  std::optional<CoreError> err_;
};

inline Result<void> ok() { return {}; }

// Wraps a failed step's error under a context; the context is built only on failure.
template <class T, class F>
Result<T> attach_context(Result<T> r, F&& make_context) {
  if (r.ok()) return r;
  if constexpr (std::is_invocable_v<F>) {
    return std::move(r).error().context(std::string(make_context()));
  } else {
    return std::move(r).error().context(std::string(std::forward<F>(make_context)));
  }
}

// A present value passes through; a missing one becomes a message error.
template <class T>
Result<T> error_with_context(std::optional<T> v, std::string_view message) {
  if (v) return std::move(*v);
  return CoreError::message(std::string(message));
}

// Quoted form: in double quotes, with backslash escapes.
std::string quoted(std::string_view text);

}  // namespace tarvelin

// Propagates the error of an expression of type Result<T>; evaluates to nothing.
#define TRY_VOID(expr)                          \
  do {                                          \
    auto _tarvelin_r = (expr);                  \
    if (!_tarvelin_r.ok()) return std::move(_tarvelin_r).error(); \
  } while (0)
