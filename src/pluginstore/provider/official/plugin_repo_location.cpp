/*
 * Joins two constants into an owned string; the path supplies the separating slash.
 */
#include "pluginstore/provider/official/plugin_repo_location.hpp"

namespace tarvelin {

std::string default_plugin_repo_location() {
  return std::string(kPluginRepoRawFileHost) + std::string(kPluginRepoPath);
}

}  // namespace tarvelin
