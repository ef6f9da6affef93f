/*
 * Keeps a map of provider names to account lists in memory and in one JSON file. Loading checks
 * the text, then fills on_disk_, the base for later merges, and accounts_; without a file it saves
 * the current map. Adding and removing share a helper that holds mutex_, then disk_m_, while it
 * changes, merges and writes. Whole-map and numbered saves pass through saves_ instead and write
 * without merging. The free functions forward to the global store, which needs its path set before
 * a save can succeed.
 */
#include "account/account_store.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>

#include "config/merge_json.hpp"
#include "fs/private_file.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "records/json_depth.hpp"
#include "records/record.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib::account";
constexpr const char* kAccountsFileName = "account.json";

std::string read_context(const std::filesystem::path& path) {
  return "read accounts: " + lossy_utf8(path.string());
}

// Creates the file's folder, then reads the file; nothing when there is no file. Blocks.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  if (path.has_parent_path()) TRY_VOID(create_private_dirs(path.parent_path()));
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before ec, because a missing path may set the error code as well and would then be
  // reported as a failure.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::string>();
  // Only a missing file is replaced by the empty store; one that is there but unreachable is kept.
  if (ec) return os_error(ec).context(read_context(path));
  // A save killed half-way leaves a copy holding tokens; nothing else would remove it. A folder that takes
  // no lock file is read all the same.
  auto file_lock = lock_beside(path);
  // Temporaries are removed only with the lock in hand, since without it one of them could belong
  // to a save still running in another process. The lock stays held until the read below is done.
  if (file_lock.ok()) remove_stale_temporaries(path);
  auto text = attach_context(read_whole_file(path, kMaxStoreFileBytes), [&] { return read_context(path); });
  if (!text.ok()) return std::move(text).error();
  // Text that the lossy conversion would alter is refused, so damaged bytes are not silently
  // replaced here and then written back by a later save.
  if (lossy_utf8(*text) != *text) {
    return CoreError::library("stream did not contain valid UTF-8").context(read_context(path));
  }
  return std::optional<std::string>(std::move(*text));
}

// Runs fn on the blocking pool; a job that breaks down there (it throws) becomes "background task failed".
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F fn) {
  // Stays empty if the job throws, which is how the failure is told from a result. An error that
  // the job returns normally passes through unchanged.
  std::optional<std::invoke_result_t<F&>> out;
  try {
    out.emplace(co_await async::spawn_blocking(std::move(fn)));
  } catch (...) {
  }
  if (!out) co_return CoreError::message("background task failed");
  co_return std::move(*out);
}

}  // namespace

SetOnce<std::filesystem::path> ACCOUNTS_PATH("ACCOUNTS_PATH");
// Holds a reference to ACCOUNTS_PATH, so the path is defined first: objects in one source file are
// initialised in order and destroyed in reverse.
AccountStore ACCOUNTS(ACCOUNTS_PATH);

Result<std::filesystem::path> accounts_file_path(const Shell& app) {
  auto paths = app.paths();
  if (!paths.ok())
    return paths.error().context("app_config_dir unavailable; did you call after app was ready?");
  return paths->config_dir / kAccountsFileName;
}

Result<AccountMap> read_accounts_json(std::string_view text) { return records::read_json<AccountMap>(text); }

Result<Account> read_account_value(const nlohmann::json& value) {
  return records::read_json_value<Account>(value);
}

std::string write_accounts_json(const AccountMap& accounts) {
  return records::write_json(accounts, records::JsonLayout::kPretty);
}

asio::awaitable<Result<void>> AccountStore::load(Result<std::filesystem::path> path) {
  if (!path.ok()) co_return std::move(path).error();
  path_cell_.set(*path);
  // The path is read back from the cell rather than taken from the argument, since a path set
  // earlier wins. The job gets its own copy.
  auto read = [file = *path_cell_.get()] { return read_if_present(file); };
  auto text = co_await on_blocking_pool(std::move(read));
  if (!text.ok()) co_return std::move(text).error();
  if (!*text) co_return co_await save_current();
  // Parsed before any member is touched, so a file that does not hold valid accounts leaves both
  // on_disk_ and accounts_ as they were.
  auto accounts = read_accounts_json(**text);
  if (!accounts.ok()) co_return std::move(accounts).error();
  {
    std::lock_guard disk(disk_m_);
    on_disk_ = nlohmann::ordered_json::parse(**text, nullptr, false);
  }
  std::unique_lock lock(mutex_);
  accounts_ = std::move(*accounts);
  co_return ok();
}

asio::awaitable<Result<void>> AccountStore::save_current() {
  auto [copy, generation] = numbered_copy();
  // The job owns its copy of the map, so mutex_ is not held while the file is written and readers
  // are not kept waiting.
  auto save = [this, copy = std::move(copy), generation = generation] {
    return save_numbered(copy, generation);
  };
  return on_blocking_pool(std::move(save));
}

// write_locked takes a map it may modify, hence the copy. The caller must not already hold
// disk_m_, which is not recursive.
Result<void> AccountStore::write_file(const AccountMap& accounts) {
  AccountMap copy = accounts;
  std::lock_guard disk(disk_m_);
  return write_locked(copy, false);
}

// Needs disk_m_ held. On success on_disk_ becomes the text just written; if replacing the file
// fails, it keeps the old base, so the next merge still compares against the last known content.
Result<void> AccountStore::write_locked(AccountMap& accounts, bool merge) {
  auto path = path_cell_.require();
  if (!path.ok()) return std::move(path).error();
  const auto context = [&] { return "write accounts: " + lossy_utf8(path->string()); };
  if (path->has_parent_path()) TRY_VOID(create_private_dirs(path->parent_path()));
  auto file_lock = attach_context(lock_beside(*path), context);
  if (!file_lock.ok()) return std::move(file_lock).error();
  // Another process may have saved since our last read or write: its changes are merged into ours.
  if (merge && on_disk_ && on_disk_->is_object()) {
    auto now = read_whole_file(*path, kMaxStoreFileBytes);
    // A file too deeply nested to merge safely is written over, as before.
    auto theirs = now.ok() && records::json_text_depth_within(*now)
                      ? nlohmann::ordered_json::parse(*now, nullptr, false)
                      : nlohmann::ordered_json();
    // If the file equals on_disk_, nobody else has changed it and ours is written directly. An
    // unreadable or unparsable file is not an object and also skips the merge.
    if (theirs.is_object() && theirs != *on_disk_) {
      const auto ours = nlohmann::ordered_json::parse(write_accounts_json(accounts));
      auto merged = read_accounts_json(merge_json3(*on_disk_, ours, theirs).dump());
      // A merge result that no longer reads as accounts is dropped, and our own map is written
      // unmerged.
      if (merged.ok()) accounts = std::move(*merged);
    }
  }
  std::string text = write_accounts_json(accounts);
  TRY_VOID(attach_context(replace_file_atomically(*path, text), context));
  on_disk_ = nlohmann::ordered_json::parse(text, nullptr, false);
  return ok();
}

Result<void> AccountStore::save(const AccountMap& accounts) {
  // A whole store handed in is written as it is.
  return saves_.write_unnumbered([&] { return write_file(accounts); });
}

Result<void> AccountStore::save_numbered(const AccountMap& copy, std::uint64_t generation) {
  return saves_.write_numbered(generation, [&] { return write_file(copy); });
}

std::pair<AccountMap, std::uint64_t> AccountStore::numbered_copy() {
  std::unique_lock lock(mutex_);
  return {accounts_, ++generation_};
}

// Runs change on the live map and writes the file before letting go of mutex_, so readers wait for
// the disk. The callback must not call back into the store, as the mutex cannot be taken twice.
template <class Change>
void AccountStore::change_and_save(Change&& change) {
  // Saved under the store's lock, so the map takes in what the merge brought and saves stay in order.
  std::unique_lock lock(mutex_);
  change(accounts_);
  ++generation_;
  Result<void> saved = [&] {
    std::lock_guard disk(disk_m_);
    return write_locked(accounts_, true);
  }();
  if (!saved.ok()) TLOG_ERROR(kTarget, "failed to save accounts: {}", saved.error().full_text());
}

std::vector<Account> AccountStore::get(const std::string& provider) const {
  std::shared_lock lock(mutex_);
  // Uses find because operator[] would insert an empty list for an unknown provider, a write that
  // a shared lock does not allow.
  auto it = accounts_.find(provider);
  return it == accounts_.end() ? std::vector<Account>() : it->second;
}

void AccountStore::add(const std::string& provider, Account account) {
  change_and_save([&](AccountMap& accounts) {
    auto& list = accounts[provider];
    // Removing first makes a repeated sign-in replace the old entry and move to the end: with ids
    // a and b, adding a again gives b, a. The comparison must come before account is moved from.
    std::erase_if(list, [&](const Account& a) { return a.id == account.id; });
    list.push_back(std::move(account));
  });
}

std::optional<Account> AccountStore::remove(const std::string& provider, std::size_t index) {
  std::optional<Account> removed;
  change_and_save([&](AccountMap& accounts) {
    auto it = accounts.find(provider);
    // An unknown provider or an index past the end, such as 2 in a list of two, leaves the map
    // alone. Returning here ends just the callback, so the save still follows.
    if (it == accounts.end() || index >= it->second.size()) return;
    auto at = it->second.begin() + static_cast<std::ptrdiff_t>(index);
    removed = std::move(*at);
    // Removing the last account leaves the provider in the map with an empty list.
    it->second.erase(at);
  });
  return removed;
}

AccountMap AccountStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return accounts_;
}

Result<void> save_accounts(const AccountMap& accounts) { return ACCOUNTS.save(accounts); }

std::vector<Account> account_get(const std::string& provider) { return ACCOUNTS.get(provider); }

void account_add(const std::string& provider, Account account) { ACCOUNTS.add(provider, std::move(account)); }

std::optional<Account> account_remove(const std::string& provider, std::size_t index) {
  return ACCOUNTS.remove(provider, index);
}

}  // namespace tarvelin
