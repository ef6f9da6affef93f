/*
 * Copies the given origin over the default one, keeping no view of it.
 */
#include "account/provider/bandbbs/bandbbs_settings.hpp"

namespace tarvelin {

BandBBSSettings BandBBSSettings::at(std::string_view origin) {
  BandBBSSettings s;
  s.forum_base = std::string(origin);
  return s;
}

}  // namespace tarvelin
