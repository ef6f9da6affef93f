/*
 * Stores, looks up and clears one password per account name. Each command reads its arguments,
 * picks the keyring through keyring_of and moves the strings into a job for spawn_blocking, so the
 * coroutine waits without blocking its own thread. A bad argument ends the command before a job
 * exists.
 */
#include "frontapi/keyring_commands.hpp"

#include "lib/async/runtime.hpp"

namespace tarvelin::frontapi {
namespace {

// A keyring set in the context wins over the desktop's. The jobs hold only its address, so it must
// outlive them.
Keyring& keyring_of(const CommandContext& ctx) { return ctx.keyring ? *ctx.keyring : desktop_keyring(); }

// An account name is the remembered user name: empty would match every entry of the schema.
Result<std::string> account_arg(CommandCall& call) {
  auto account = call.args.text("account");
  // ok() is tested first, so a failed read keeps its own error and is not dereferenced.
  if (account.ok() && account->empty()) return CoreError::message("keyring: the account name is empty");
  return account;
}

Answer null_or_error(Result<void> done) {
  if (!done.ok()) return std::move(done).error();
  return nullptr;
}

}  // namespace

asio::awaitable<Answer> keyring_store_password_command(CommandCall& call) {
  FRONTAPI_CO_ARG(account, account_arg(call));
  FRONTAPI_CO_ARG(password, call.args.text("password"));
  Keyring* keyring = &keyring_of(call.ctx);
  // The keyring's calls block on the session bus.
  auto work = [keyring, account = std::move(account), password = std::move(password)]() {
    return null_or_error(keyring->store(account, password));
  };
  co_return co_await async::spawn_blocking(std::move(work));
}

asio::awaitable<Answer> keyring_lookup_password_command(CommandCall& call) {
  FRONTAPI_CO_ARG(account, account_arg(call));
  Keyring* keyring = &keyring_of(call.ctx);
  // The return type is written out because an error, null and JSON share no deduced type.
  // `**found` passes through the Result, then the optional.
  auto work = [keyring, account = std::move(account)]() -> Answer {
    auto found = keyring->lookup(account);
    if (!found.ok()) return std::move(found).error();
    if (!found->has_value()) return nullptr;
    return nlohmann::ordered_json(std::move(**found));
  };
  co_return co_await async::spawn_blocking(std::move(work));
}

asio::awaitable<Answer> keyring_clear_password_command(CommandCall& call) {
  FRONTAPI_CO_ARG(account, account_arg(call));
  Keyring* keyring = &keyring_of(call.ctx);
  auto work = [keyring, account = std::move(account)]() { return null_or_error(keyring->clear(account)); };
  co_return co_await async::spawn_blocking(std::move(work));
}

}  // namespace tarvelin::frontapi
