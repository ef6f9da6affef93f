/*
 * Stands in for a provider's operations by answering each with the shared "unavailable" result,
 * labelled with the operation's name. The methods are not coroutines themselves: they pass on what
 * the helper returns and ignore their arguments.
 */
#include "community/provider/unbuilt_community_provider.hpp"

#include "community/not_available.hpp"

namespace tarvelin {

asio::awaitable<Result<void>> UnbuiltCommunityProvider::refresh() {
  return unavailable_operation<void>("refresh");
}

// Nothing in this class stores into the cell, so callers keep seeing its initial state, even after
// a refresh.
ProviderState UnbuiltCommunityProvider::get_state() const { return state_.get(); }

asio::awaitable<Result<std::vector<Item>>> UnbuiltCommunityProvider::get_page(std::uint32_t, std::uint32_t,
                                                                              SearchConfig) {
  return unavailable_operation<std::vector<Item>>("get_page");
}

asio::awaitable<Result<Item>> UnbuiltCommunityProvider::get_item(std::string) {
  return unavailable_operation<Item>("get_item");
}

asio::awaitable<Result<std::string>> UnbuiltCommunityProvider::download(std::string, std::string,
                                                                        ProgressChannel) {
  return unavailable_operation<std::string>("download");
}

asio::awaitable<Result<std::size_t>> UnbuiltCommunityProvider::get_total_items(std::optional<std::string>) {
  return unavailable_operation<std::size_t>("get_total_items");
}

}  // namespace tarvelin
