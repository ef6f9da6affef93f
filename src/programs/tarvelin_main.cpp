#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cleanup.hpp"
#include "app/run_app.hpp"
#include "app/shell_context.hpp"
#include "assets/embedded_asset_store.hpp"
#include "bindings/setup_bindings.hpp"
#include "interface/deeplink/desktop_entry.hpp"
#include "shell/app_web_view.hpp"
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

constexpr std::string_view kBridgePortOption = "--bridge-port";

struct BridgeOption {
  std::optional<std::uint16_t> port;
  bool bad = false;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Takes "--bridge-port <port>" or "--bridge-port=<port>" out of argv, so neither GTK nor the
// single-instance hand-over ever sees it.
BridgeOption take_bridge_option(int& argc, char** argv) {
  BridgeOption out;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    if (arg == kBridgePortOption && i + 1 < argc) {
      value = argv[++i];
    } else if (arg == kBridgePortOption) {
      value = "";
    } else if (arg.starts_with(std::string(kBridgePortOption) + "=")) {
      value = arg.substr(kBridgePortOption.size() + 1);
    }
    if (!value) {
      argv[kept++] = argv[i];
      continue;
    }
    out.port = parse_port(*value);
    if (!out.port) out.bad = true;
  }
  argv[kept] = nullptr;
  argc = kept;
  return out;
}

constexpr std::string_view kTestServiceBaseOption = "--test-service-base=";

// Takes "--test-service-base=ORIGIN" out of argv: every remote service is then reached under that origin
// (fake servers in tests); nothing in a user's configuration can turn this on.
std::optional<std::string> take_test_service_base(int& argc, char** argv) {
  std::optional<std::string> base;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kTestServiceBaseOption)) {
      base = std::string(arg.substr(kTestServiceBaseOption.size()));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  argc = kept;
  return base;
}

}  // namespace

int main(int argc, char** argv) {
  tarvelin::skip_gl_without_gpu();
  const BridgeOption bridge = take_bridge_option(argc, argv);
  const std::optional<std::string> test_service_base = take_test_service_base(argc, argv);
  if (bridge.bad) {
    std::fputs("--bridge-port needs a port number from 0 to 65535\n", stderr);
    tarvelin::end_process(2);
  }
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == tarvelin::kRegisterDesktopEntryOption) {
    tarvelin::end_process(register_desktop_entry_command());
  }
  tarvelin::GtkShell shell(argc, argv);
  if (bridge.port) shell.enable_bridge_rig(*bridge.port);
  tarvelin::AppBindings bindings = tarvelin::app_bindings(args, test_service_base, true);
  // The store lives for the whole run; the context only borrows it.
  bindings.generate_context = [] {
    return tarvelin::build_shell_context(
        std::shared_ptr<const tarvelin::AssetSource>(&tarvelin::embedded_asset_store(), [](const auto*) {}));
  };
  const int status = tarvelin::run_app(shell, bindings);
  // Nothing is released at the end: detached threads may still be running.
  tarvelin::end_process(status);
}
