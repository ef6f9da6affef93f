#pragma once
// The remembered password of the maker's account sign-in, kept in the desktop keyring. These commands stand
// beside the front end's 64: the page may store, read back and forget one password per account name, and
// nothing else of the keyring.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// `account`, `password` → null; replaces a password stored before for that account.
asio::awaitable<Answer> keyring_store_password_command(CommandCall& call);
// `account` → the stored password, or null when there is none.
asio::awaitable<Answer> keyring_lookup_password_command(CommandCall& call);
// `account` → null, whether or not a password was stored.
asio::awaitable<Answer> keyring_clear_password_command(CommandCall& call);

}  // namespace tarvelin::frontapi
