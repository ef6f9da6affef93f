#pragma once
// The catalogue state a provider reports, behind an asynchronous read-write lock. Reading it never waits,
// so the front end's state polling never stalls behind a refresh.

#include <asio/awaitable.hpp>

#include "lib/async/rw_lock.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {

class ProviderStateCell {
 public:
  ProviderStateCell() = default;
  ProviderStateCell(const ProviderStateCell&) = delete;
  ProviderStateCell& operator=(const ProviderStateCell&) = delete;

  // The stored state, or Updating while a refresh holds or waits for the lock to store a new one.
  [[nodiscard]] ProviderState get() const;

  // Stores a new state once the lock is free.
  asio::awaitable<void> store(ProviderState state);

 private:
  mutable async::AsyncRwLock lock_;
  ProviderState state_ = ProviderState::updating();  // until a refresh succeeds
};

}  // namespace tarvelin
