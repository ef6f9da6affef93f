#pragma once
// The account-store commands: the stored accounts of each account provider, by provider name. Accounts
// reach the front end whole, tokens included; they are never logged.

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// `name`: the provider's accounts in stored order ([] when it has none).
Answer account_get_command(CommandCall& call);
// `name`, `account` (Account record): stores the account and saves; a failed save is only logged.
Answer account_add_command(CommandCall& call);
// `name`, `index` (usize): takes out that account when there is one; saves in either case; answers null.
Answer account_remove_command(CommandCall& call);

}  // namespace tarvelin::frontapi
