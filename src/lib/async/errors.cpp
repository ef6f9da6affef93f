/*
 * Turns AsyncErrc values into std::error_code and on into CoreError: the code pairs the number
 * with a shared category, whose message() supplies the text async_error passes on.
 */
#include "lib/async/errors.hpp"

namespace tarvelin::async {

namespace {

class AsyncCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarvelin.async"; }
  std::string message(int ev) const override {
    switch (static_cast<AsyncErrc>(ev)) {
      case AsyncErrc::channel_closed:
        return "channel closed";
      case AsyncErrc::deadline_elapsed:
        return "deadline has elapsed";
      case AsyncErrc::lagged:
        return "receiver lagged behind and missed messages";
      case AsyncErrc::channel_empty:
        return "channel empty";
    }
    // Reached for numbers outside the enum, such as 0 or 5.
    return "unknown async error";
  }
};

}  // namespace

const std::error_category& async_category() noexcept {
  // Error categories compare by address, so codes match only because each call returns this one
  // instance.
  static const AsyncCategory category;
  return category;
}

std::error_code make_error_code(AsyncErrc e) noexcept { return {static_cast<int>(e), async_category()}; }

CoreError async_error(std::error_code ec) { return CoreError::library(ec.message()); }

}  // namespace tarvelin::async
