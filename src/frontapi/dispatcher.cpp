/*
 * Routes a call from the shell to its command and brings the answer back through the call's
 * responder. The handler looks the name up, answers unknown names itself and passes the rest to
 * dispatch, which chooses the direct or the spawned path by the command's kind. Both paths wrap
 * the responder in a OnceResponder, build the arguments from the JSON text and turn an exception
 * from the body into an error answer. The table and the index are filled in the constructor and
 * only read afterwards.
 */
#include "frontapi/dispatcher.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "frontapi/command_table.hpp"
#include "frontapi/once_responder.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin::frontapi {
namespace {

Answer failed(const std::string& command, const char* what) {
  return CoreError::message(command + " failed: " + what);
}

// Keeps the dispatcher (and so the command's body) alive for as long as the task runs.
asio::awaitable<void> async_call([[maybe_unused]] std::shared_ptr<const Dispatcher> keep_alive,
                                 const Command& command, const CommandContext& ctx, std::string args_json,
                                 OnceResponder respond) {
  // The JSON text is a by-value parameter, so it lives in this coroutine's frame, while command
  // and ctx refer into the dispatcher.
  CommandCall call{ctx, Args(command.name, args_json, ctx.channels)};
  // Filled by the body or by a handler, then sent after the try block, so an exception from the
  // responder is not reported as the command's failure.
  std::optional<Answer> answer;
  try {
    answer.emplace(co_await std::get<AsyncBody>(command.body)(call));
  } catch (const std::exception& e) {
    answer.emplace(failed(command.name, e.what()));
  } catch (...) {
    answer.emplace(failed(command.name, "unknown exception"));
  }
  respond.answer(std::move(*answer));
}

}  // namespace

std::shared_ptr<const Dispatcher> Dispatcher::create(std::vector<Command> table, CommandContext ctx) {
  // The constructor is private, which rules out make_shared. A shared_ptr has to own the object,
  // or shared_from_this in run_async would throw.
  return std::shared_ptr<const Dispatcher>(new Dispatcher(std::move(table), std::move(ctx)));
}

Dispatcher::Dispatcher(std::vector<Command> table, CommandContext ctx)
    : table_(std::move(table)), ctx_(std::move(ctx)) {
  // The keys are views of the names inside table_, so table_ must not change after this loop. The
  // value is the position: "miwear_connect", third in the program's table, maps to 2.
  for (std::size_t i = 0; i < table_.size(); ++i) index_.emplace(table_[i].name, i);
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &table_[it->second];
}

bool Dispatcher::dispatch(const std::string& command, const std::string& args_json,
                          InvokeResponder respond) const {
  const Command* found = find(command);
  if (!found) return false;
  if (found->kind() == CommandKind::kSync) {
    run_sync(*found, args_json, std::move(respond));
  } else {
    run_async(*found, args_json, std::move(respond));
  }
  return true;
}

void Dispatcher::run_sync(const Command& command, const std::string& args_json,
                          InvokeResponder respond) const {
  OnceResponder once(command.name, std::move(respond));
  CommandCall call{ctx_, Args(command.name, args_json, ctx_.channels)};
  try {
    once.answer(std::get<SyncBody>(command.body)(call));
  } catch (const std::exception& e) {
    once.answer(failed(command.name, e.what()));
  } catch (...) {
    once.answer(failed(command.name, "unknown exception"));
  }
}

void Dispatcher::run_async(const Command& command, const std::string& args_json,
                           InvokeResponder respond) const {
  async::spawn(async_call(shared_from_this(), command, ctx_, args_json,
                          OnceResponder(command.name, std::move(respond))));
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

InvokeHandler invoke_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](const std::string& command, const std::string& args_json,
                                              InvokeResponder respond) {
    // The responder is only moved from when the name is a command.
    if (!dispatcher->find(command)) return respond(CoreError::message(unknown_command_text(command)));
    // The result can be dropped, since the name was just found and the table does not change.
    dispatcher->dispatch(command, args_json, std::move(respond));
  };
}

InvokeHandler invoke_handler(CommandContext ctx) {
  return invoke_handler(Dispatcher::create(command_table(), std::move(ctx)));
}

}  // namespace tarvelin::frontapi
