#pragma once
// The deep-link shell plug-in: announces the link that started the program.

#include <string>
#include <vector>

#include "app/shell_plugins.hpp"

namespace tarvelin {

// When the first argument after the program path in `argv` is a "tarvelin://" link, the plug-in announces
// it as the event kDeepLinkEvent (payload: a one-element array) on the main thread after the set-up hook,
// so that the listener the hook registered gets it. Links of later launches come through the
// single-instance plug-in instead.
ShellPlugin deep_link_plugin(const std::vector<std::string>& argv);

}  // namespace tarvelin
