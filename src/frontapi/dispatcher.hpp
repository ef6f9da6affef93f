#pragma once
// The command dispatcher: finds a call's command by its exact name, runs a sync command at once on the
// calling thread (the shell's main thread) and an async one as a detached task on the shared runtime, and
// answers each call exactly once (a body that throws answers "<command> failed: <what>").

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/shell.hpp"
#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // Names must be unique; the first of two equal names would win.
  static std::shared_ptr<const Dispatcher> create(std::vector<Command> table, CommandContext ctx);

  // The command of that exact name (case-sensitive, no trimming), or null.
  [[nodiscard]] const Command* find(std::string_view name) const;

  // False for a name that is no command: the call is then left unanswered for the caller to answer.
  // True otherwise: answered before return (sync) or later from a runtime thread (async).
  bool dispatch(const std::string& command, const std::string& args_json, InvokeResponder respond) const;

 private:
  Dispatcher(std::vector<Command> table, CommandContext ctx);
  void run_sync(const Command& command, const std::string& args_json, InvokeResponder respond) const;
  void run_async(const Command& command, const std::string& args_json, InvokeResponder respond) const;

  std::vector<Command> table_;
  std::unordered_map<std::string_view, std::size_t> index_;
  CommandContext ctx_;
};

// "command <name> not found": the answer to a name that is no command.
std::string unknown_command_text(std::string_view name);

// The shell's invoke handler over a dispatcher: a name that is no command is answered with
// unknown_command_text.
InvokeHandler invoke_handler(std::shared_ptr<const Dispatcher> dispatcher);
// The same over the program's command table.
InvokeHandler invoke_handler(CommandContext ctx = {});

}  // namespace tarvelin::frontapi
