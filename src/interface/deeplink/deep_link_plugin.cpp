/*
 * Looks for a link in the start arguments once, when the plug-in is made, and posts it as a
 * deep-link event when the announce hook runs.
 */
#include "interface/deeplink/deep_link_plugin.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "app/events.hpp"
#include "interface/deeplink/deeplink.hpp"

namespace tarvelin {

ShellPlugin deep_link_plugin(const std::vector<std::string>& argv) {
  std::optional<std::string> link;
  if (argv.size() >= 2 && argv[1].starts_with(kDeepLinkPrefix)) link = argv[1];
  auto install = [](Shell&) -> Result<void> { return {}; };
  auto announce = [link = std::move(link)](Shell& shell) {
    if (!link) return;
    // The task owns its copy of the link, while the shell is only referenced.
    shell.post_to_main([&shell, link = *link] {
      // Like every announcement of the plug-in, nothing waits for an answer.
      (void)emit_event(shell, kDeepLinkEvent, nlohmann::ordered_json::array({link}));
    });
  };
  return ShellPlugin{"deep-link", std::move(install), std::move(announce)};
}

}  // namespace tarvelin
