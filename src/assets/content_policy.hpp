#pragma once
// The content security policy of every page the shell serves, in the window and on the test rig.

namespace tarvelin {

// Only the build's own scripts run: pages later show HTML from forums and plug-ins, and page script reaches
// every core command. Styles stay open because the UI toolkit inserts its rules at run time.
inline constexpr const char* kPageContentSecurityPolicy =
    "script-src 'self'; object-src 'none'; base-uri 'none'";

}  // namespace tarvelin
