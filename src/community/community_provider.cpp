/*
 * Supplies the default refresh, which completes successfully without touching any state.
 */
#include "community/community_provider.hpp"

namespace tarvelin {

asio::awaitable<Result<void>> CommunityProvider::refresh() { co_return ok(); }

}  // namespace tarvelin
