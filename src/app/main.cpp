#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cleanup.hpp"
#include "app/run_app.hpp"
#include "bindings/setup_bindings.hpp"
#include "interface/deeplink/desktop_entry.hpp"
#include "shell/gtk_shell.hpp"

namespace {

// Registers the "tarvelin://" handler for the user; a missing xdg-mime is only a note, so `make run` goes on.
int register_desktop_entry_command() {
  auto paths = tarvelin::AppPaths::from_environment();
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!paths || ec) {
    std::fputs("cannot find the program or the user's folders to register the desktop entry\n", stderr);
    return 1;
  }
  auto done = tarvelin::register_desktop_entry(*paths, program, tarvelin::register_scheme_handler);
  if (!done) {
    std::fprintf(stderr, "cannot register the desktop entry: %s\n", done.error().full_text().c_str());
    return 1;
  }
  std::printf("Desktop entry written to %s\n", done->entry.c_str());
  if (done->handler_error) {
    std::fprintf(stderr, "tarvelin:// links are not routed to it: %s\n", done->handler_error->c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == tarvelin::kRegisterDesktopEntryOption) {
    tarvelin::end_process(register_desktop_entry_command());
  }
  tarvelin::GtkShell shell(argc, argv);
  const int status = tarvelin::run_app(shell, tarvelin::app_bindings(args));
  // Nothing is released at the end: detached threads may still be running.
  tarvelin::end_process(status);
}
