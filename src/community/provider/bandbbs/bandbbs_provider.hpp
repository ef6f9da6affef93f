#pragma once
// The BandBBS forum as a community provider, named "bandbbs". Only its creation is built so far; its
// catalogue operations are not available yet.

#include <string>

#include "community/provider/unbuilt_community_provider.hpp"

namespace tarvelin {

class BandBBSProvider final : public UnbuiltCommunityProvider {
 public:
  [[nodiscard]] std::string name() const override;
};

}  // namespace tarvelin
