#include "community/provider/bandbbs/bandbbs_provider.hpp"

namespace tarvelin {

std::string BandBBSProvider::name() const { return "bandbbs"; }

}  // namespace tarvelin
