#pragma once
// The single-instance shell plug-in: the first launch serves later ones, a later launch hands over.

#include <functional>

#include "app/shell_plugins.hpp"
#include "interface/cli/single_instance.hpp"
#include "interface/deeplink/deeplink.hpp"

namespace tarvelin {

// On install, becomes the primary instance, which runs on_second_instance for each later launch (deep links
// through the context `deep_link` gives at that time), or hands `launch` to the running instance and ends
// the process with status 0. Without $XDG_RUNTIME_DIR it says so on standard error and the program runs
// without a single-instance guard; any other failure fails the install.
ShellPlugin single_instance_plugin(SecondLaunch launch, std::function<DeepLinkContext()> deep_link);

}  // namespace tarvelin
