/*
 * Passes the account commands' arguments on to the account store of the call's context, reading
 * them one by one so that the first bad argument ends the command before the store is touched.
 */
#include "frontapi/account_commands.hpp"

namespace tarvelin::frontapi {

Answer account_get_command(CommandCall& call) {
  FRONTAPI_ARG(name, call.args.text("name"));
  return records::to_json_value(call.ctx.accounts->get(name));
}

Answer account_add_command(CommandCall& call) {
  FRONTAPI_ARG(name, call.args.text("name"));
  FRONTAPI_ARG(account, call.args.read<Account>("account"));
  call.ctx.accounts->add(name, std::move(account));
  return nullptr;
}

Answer account_remove_command(CommandCall& call) {
  FRONTAPI_ARG(name, call.args.text("name"));
  FRONTAPI_ARG(index, call.args.usize("index"));
  call.ctx.accounts->remove(name, index);
  return nullptr;
}

}  // namespace tarvelin::frontapi
