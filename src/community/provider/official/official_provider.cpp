#include "community/provider/official/official_provider.hpp"

#include <utility>

namespace tarvelin {

OfficialProvider::OfficialProvider(std::string download_route) : download_route_(std::move(download_route)) {}

std::string OfficialProvider::name() const { return "official"; }

}  // namespace tarvelin
