/*
 * Readers only try the lock and report Updating when they cannot have it; a store suspends until
 * it can write.
 */
#include "community/provider_state_cell.hpp"

#include <utility>

namespace tarvelin {

ProviderState ProviderStateCell::get() const {
  auto guard = lock_.try_read();
  if (!guard) return ProviderState::updating();
  return state_;
}

asio::awaitable<void> ProviderStateCell::store(ProviderState state) {
  auto guard = co_await lock_.write();
  state_ = std::move(state);
}

}  // namespace tarvelin
