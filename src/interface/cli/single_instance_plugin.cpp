#include "interface/cli/single_instance_plugin.hpp"

#include <cstdio>
#include <memory>
#include <utility>
#include <variant>

#include "app/cleanup.hpp"
#include "interface/cli/cli.hpp"

namespace tarvelin {

ShellPlugin single_instance_plugin(SecondLaunch launch, std::function<DeepLinkContext()> deep_link) {
  // Shared by the copies of the plug-in, so the primary role lasts as long as any of them.
  auto primary = std::make_shared<std::unique_ptr<SingleInstance>>();
  auto install = [launch = std::move(launch), deep_link = std::move(deep_link),
                  primary](Shell& shell) -> Result<void> {
    auto paths = shell.paths();
    if (!paths) return std::move(paths).error();
    auto role = try_become_primary(*paths, launch, [&shell, deep_link](const SecondLaunch& later) {
      on_second_instance(CliContext{shell, deep_link(), {}}, later.argv, later.cwd);
    });
    // The fallback folder is in a shared place another user may have taken: that must not stop the start.
    if (!role && paths->runtime_dir.empty()) {
      std::fprintf(stderr, "%s; running without a single-instance guard\n", role.error().full_text().c_str());
      return {};
    }
    if (!role) return std::move(role).error();
    if (std::holds_alternative<HandedOver>(*role)) end_process(0);
    *primary = std::move(std::get<std::unique_ptr<SingleInstance>>(*role));
    return {};
  };
  return ShellPlugin{"single-instance", std::move(install), {}};
}

}  // namespace tarvelin
