/*
 * Waits on the calling thread until the account store has read its file.
 */
#include "account/init_accounts.hpp"

#include "account/account_store.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {

Result<void> init_accounts(const Shell& app) {
  return async::block_on(ACCOUNTS.load(accounts_file_path(app)));
}

}  // namespace tarvelin
