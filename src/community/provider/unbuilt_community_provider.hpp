#pragma once
// The part of a catalogue provider that is not built yet: its state stays Updating (no refresh ever
// succeeds) and every operation but its name answers that it is not available yet.

#include "community/community_provider.hpp"
#include "community/provider_state_cell.hpp"

namespace tarvelin {

class UnbuiltCommunityProvider : public CommunityProvider {
 public:
  asio::awaitable<Result<void>> refresh() override;
  [[nodiscard]] ProviderState get_state() const override;
  asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t page, std::uint32_t limit,
                                                      SearchConfig search) override;
  asio::awaitable<Result<Item>> get_item(std::string name) override;
  asio::awaitable<Result<std::string>> download(std::string name, std::string device,
                                                ProgressChannel progress) override;
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;

 private:
  ProviderStateCell state_;
};

}  // namespace tarvelin
