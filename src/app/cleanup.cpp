/*
 * Flushes by hand what is still buffered, since std::_Exit, which ends the process, need not do
 * it.
 */
#include "app/cleanup.hpp"

#include <cstdio>
#include <cstdlib>

#include "logger/log.hpp"

namespace tarvelin {

void end_process(int status) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void cleanup_before_exit() {
  TLOG_INFO("app_lib", "Cleaning up before exit...");
  end_process(0);
}

}  // namespace tarvelin
