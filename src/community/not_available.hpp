#pragma once
// The answer of a provider operation that is not built yet: a clear error, never a made-up success.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tarvelin {

// "<operation> is not available yet".
CoreError not_available_yet(std::string_view operation);

// An asynchronous operation that answers not_available_yet(operation).
template <class T>
asio::awaitable<Result<T>> unavailable_operation(std::string operation) {
  co_return not_available_yet(operation);
}

}  // namespace tarvelin
