/*
 * Turns the argument list of a second launch into one action and a decision on whether to focus
 * the window. on_second_instance strips the program path and passes the rest to handle_cli_args,
 * which tries fixed words first, then links, then paths on disk. Its false result suppresses the
 * focus request.
 */
#include "interface/cli/cli.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/events.hpp"
#include "records/progress_records.hpp"
#include "logger/log.hpp"
#include "tools/resource_type.hpp"
#include "tools/url.hpp"

namespace tarvelin {
namespace {

constexpr const char* kCli = "app_lib::interface::cli";

bool install_command(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].empty()) {
    TLOG_INFO(kCli, "Please specify a package");
    return true;
  }
  const std::string& package = args[1];
  std::string type = "unset";
  // The bound i + 1 leaves a final "--type" without a value ignored; when the option is repeated,
  // the last value wins.
  for (size_t i = 2; i + 1 < args.size(); ++i) {
    if (args[i] == "--type") type = args[i + 1];
  }
  if (type == "unset") {
    std::string detected = detect_resource_type(package);
    if (detected != "watchface" && detected != "quickapp") {
      TLOG_ERROR(kCli, "Unknown package type");
      return true;
    }
    type = std::move(detected);
  }
  TLOG_INFO(kCli, "Installing package {} with type {}", package, type);
  return false;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void open_file_event(const CliContext& ctx, const std::string& path) {
  TLOG_INFO(kCli, "open file {}", path);
  FileOpen payload{path, detect_resource_type(path)};
  auto r = emit_event(ctx.shell, "open_file", payload);
  if (!r) TLOG_ERROR(kCli, "文件打开事件发送失败: {}", r.error().full_text());
}

}  // namespace

// _Exit runs no destructors or atexit handlers, so cleanup written there does not happen.
void exit_at_once() { std::_Exit(0); }

bool handle_cli_args(const CliContext& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return true;
  const std::string& command = args[0];
  if (command == "exit") {
    if (ctx.exit_process) {
      ctx.exit_process();
    } else {
      exit_at_once();
    }
    return false;
  }
  if (command == "install" || command == "i") return install_command(args);
  // A link that does not parse is dropped without a message, and the window is still focused.
  if (command.starts_with(kDeepLinkPrefix)) {
    if (auto url = Url::parse(command)) handle_deep_link(ctx.deep_link, *url);
    return true;
  }
  if (entry_exists(command)) {
    open_file_event(ctx, command);
    return true;
  }
  std::cout << "Unknown command: " << command << std::endl;
  return true;
}

void on_second_instance(const CliContext& ctx, const std::vector<std::string>& argv,
                        const std::string& /*cwd*/) {
  // {"prog", "exit"} becomes {"exit"}; with the program path alone, only the focus request
  // remains.
  if (argv.size() >= 2) {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (!handle_cli_args(ctx, args)) return;
  }
  Shell& shell = ctx.shell;
  // The task holds a reference, so the shell must outlive it.
  shell.post_to_main([&shell] { shell.focus_window("main"); });
}

}  // namespace tarvelin
