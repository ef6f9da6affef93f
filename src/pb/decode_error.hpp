#pragma once
// The one error of decoding, and the value-or-error that decoding returns.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvelin::pb {

// One message level that was reading a field when the failure passed through it. Messages and
// fields are not named on the wire, so both names stay empty and each frame shows as ".: ".
struct ContextFrame {
  std::string message;
  std::string field;
  bool operator==(const ContextFrame&) const = default;
};

class ProtocolDecodeError {
 public:
  ProtocolDecodeError(std::string description, std::vector<ContextFrame> frames)
      : description_(std::move(description)), frames_(std::move(frames)) {}

  // The failure itself, e.g. "buffer underflow".
  [[nodiscard]] const std::string& description() const noexcept { return description_; }
  // Innermost level first.
  [[nodiscard]] const std::vector<ContextFrame>& frames() const noexcept { return frames_; }
  // "failed to decode Protobuf message: ", one "<message>.<field>: " per frame, the description.
  [[nodiscard]] std::string display_text() const;

  bool operator==(const ProtocolDecodeError&) const = default;

 private:
  std::string description_;
  std::vector<ContextFrame> frames_;
};

// A decoded value or the error that stopped decoding; never a partly decoded value.
template <class T>
class [[nodiscard]] DecodeResult {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor)
  DecodeResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  DecodeResult(ProtocolDecodeError err) : v_(std::in_place_index<1>, std::move(err)) {}
  // A new value with its defaults, built in place.
  explicit DecodeResult(std::in_place_t) : v_(std::in_place_index<0>) {}

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Calling these on an error aborts with the error's text.
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Turns the result into the error; the value, if any, is dropped.
  void set_error(ProtocolDecodeError err) { v_.template emplace<1>(std::move(err)); }

  // Only valid when !ok().
  [[nodiscard]] const ProtocolDecodeError& error() const& { return std::get<1>(v_); }
  ProtocolDecodeError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!ok()) {
      std::fprintf(stderr, "called value() on a decode error: %s\n", std::get<1>(v_).display_text().c_str());
      std::abort();
    }
  }
  std::variant<T, ProtocolDecodeError> v_;
};

}  // namespace tarvelin::pb
