#pragma once
// The official resource repository as a community provider, named "official". Only its creation is built
// so far; its catalogue operations are not available yet.

#include <string>

#include "community/provider/unbuilt_community_provider.hpp"

namespace tarvelin {

class OfficialProvider final : public UnbuiltCommunityProvider {
 public:
  // `download_route`: the official_community_provider_cdn setting, which picks how addresses are reached.
  explicit OfficialProvider(std::string download_route);

  [[nodiscard]] std::string name() const override;
  [[nodiscard]] const std::string& download_route() const { return download_route_; }

 private:
  std::string download_route_;
};

}  // namespace tarvelin
