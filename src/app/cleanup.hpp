#pragma once
// Ending the process: logs flushed, then the process ends without running static destructors, since
// detached threads (the plug-in thread) may still use the globals.

namespace tarvelin {

// Flushes the logs and standard output, then ends the process with `status`.
[[noreturn]] void end_process(int status);

// The body of the command cleanup_before_exit: logs "Cleaning up before exit..." and ends with status 0.
[[noreturn]] void cleanup_before_exit();

}  // namespace tarvelin
