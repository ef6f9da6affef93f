#pragma once
// APP_HANDLE for device tests that read files through the running application: set once per process to a
// fake shell that lives until the process ends (another test may have set it first; either will do).

#include "app/fake_shell.hpp"
#include "app/globals.hpp"

namespace tarvelin::test_util {

inline void ensure_app_handle() {
  static FakeShell* shell = new FakeShell(AppPaths{});
  (void)APP_HANDLE.set(shell);
}

}  // namespace tarvelin::test_util
