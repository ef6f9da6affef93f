#pragma once
// Where the official plug-in store is read from by default.

#include <string>
#include <string_view>

namespace tarvelin {

// The code-hosting service's raw-file host, without a trailing slash.
inline constexpr std::string_view kPluginRepoRawFileHost = "https://raw.githubusercontent.com";
// The plug-in repository's main branch on that host, both slashes included.
inline constexpr std::string_view kPluginRepoPath = "/QuorvaneWorks/Tarvelin-Plugin-Repo/refs/heads/main/";

// The raw-file host followed by the repository path.
std::string default_plugin_repo_location();

}  // namespace tarvelin
