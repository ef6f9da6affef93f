#pragma once
// The accounts the user has signed in with, by account-provider name: ACCOUNTS in memory, account.json
// (ACCOUNTS_PATH) on disk. The file is read once at start-up and rewritten whole after every change.
//
// A change is saved under the store's lock, so saves are serialised and an older copy is never written over
// a newer one. Every read and write holds a lock file beside the file, and a change's save merges in what
// another process wrote since (see merge_json3). The file is private (0600 in a 0700 folder) and replaced
// atomically: it holds tokens.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "config/save_sequencer.hpp"
#include "lib/error.hpp"
#include "lib/set_once.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {

// Provider name to that provider's accounts; index 0 is a provider's current account.
using AccountMap = std::map<std::string, std::vector<Account>>;

// account.json in the application configuration folder, or
// "app_config_dir unavailable; did you call after app was ready?" over the resolver's error.
Result<std::filesystem::path> accounts_file_path(const Shell& app);

// The whole text must be one JSON object of account lists, followed only by white space. An account is an
// object (unknown members ignored) or an array of its four values; on failure: the reader's text.
Result<AccountMap> read_accounts_json(std::string_view text);
// One account as the front end sends it: an object or an array of its four values.
Result<Account> read_account_value(const nlohmann::json& value);
// The file's form: pretty-printed with two blanks of indentation, "{}" for an empty store.
std::string write_accounts_json(const AccountMap& accounts);

class AccountStore {
 public:
  // path_cell receives the file's path at load and is read by every save.
  explicit AccountStore(SetOnce<std::filesystem::path>& path_cell) : path_cell_(path_cell) {}
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Sets the path (a path set before is kept) and creates its folder, then reads the file into the store,
  // or writes the empty store when there is no file. A file that cannot be read ("read accounts: " + path)
  // or parsed (the reader's text) fails the load and is left as it is. File work runs on the blocking pool;
  // "background task failed" when a job there breaks down.
  asio::awaitable<Result<void>> load(Result<std::filesystem::path> path);

  // Writes `accounts` as the whole file, one save at a time. Fails with
  // "ACCOUNTS_PATH not set; did you forget to call init()?" before load, with the system's text when the
  // folder cannot be made, or with "write accounts: " + path over the system's error.
  Result<void> save(const AccountMap& accounts);

  // A copy of the provider's accounts; empty when it has none.
  [[nodiscard]] std::vector<Account> get(const std::string& provider) const;
  // Drops the provider's accounts with the same id (exact text), appends `account`, saves.
  void add(const std::string& provider, Account account);
  // Takes out the account at `index` when there is one, saves in either case, answers what was taken out.
  std::optional<Account> remove(const std::string& provider, std::size_t index);

  [[nodiscard]] AccountMap snapshot() const;

 private:
  template <class Change>
  void change_and_save(Change&& change);
  // Saves a numbered copy of the store on the blocking pool.
  asio::awaitable<Result<void>> save_current();
  // A copy of the map with the number of its generation.
  std::pair<AccountMap, std::uint64_t> numbered_copy();
  Result<void> save_numbered(const AccountMap& copy, std::uint64_t generation);
  Result<void> write_file(const AccountMap& accounts);
  // Under disk_m_: writes accounts, first merging the file's outside changes into them when `merge`.
  Result<void> write_locked(AccountMap& accounts, bool merge);

  SetOnce<std::filesystem::path>& path_cell_;
  mutable std::shared_mutex mutex_;
  AccountMap accounts_;
  std::uint64_t generation_ = 0;  // numbers the copies handed to saves (under mutex_)
  SaveSequencer saves_;
  std::mutex disk_m_;                              // one read or write of the file at a time
  std::optional<nlohmann::ordered_json> on_disk_;  // the file as last read or written (under disk_m_)
};

extern SetOnce<std::filesystem::path> ACCOUNTS_PATH;
extern AccountStore ACCOUNTS;

// The operations on ACCOUNTS and ACCOUNTS_PATH. A failed save of account_add or account_remove is logged
// ("failed to save accounts: " + the error), not reported; the change stays in memory.
Result<void> save_accounts(const AccountMap& accounts);
std::vector<Account> account_get(const std::string& provider);
void account_add(const std::string& provider, Account account);
std::optional<Account> account_remove(const std::string& provider, std::size_t index);

}  // namespace tarvelin
