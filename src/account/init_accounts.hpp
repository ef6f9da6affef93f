#pragma once
// The start-up step that fills ACCOUNTS_PATH and ACCOUNTS.

#include "app/shell.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Loads account.json of the application configuration folder into ACCOUNTS, or writes the empty store when
// there is none (AccountStore::load gives the failures, each of which ends start-up). Blocks the calling
// thread while the load runs on the shared runtime, so never call it on a worker of that runtime.
Result<void> init_accounts(const Shell& app);

}  // namespace tarvelin
