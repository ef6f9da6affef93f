// The account store: start-up load, the file's form, changes and their saves.

#include "account/account_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_shell.hpp"
#include "core/config_test_support.hpp"
#include "core/helpers_log_capture.hpp"
#include "core/helpers_temp_dir.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Two calls with the same id and token give equal accounts, so tests can build the expected value
// afresh instead of keeping a copy.
Account forum_account(std::string id, std::string token = "tok") {
  return Account{
      std::move(id), "user", "https://example.invalid/a.png", {{"access_token", std::move(token)}}};
}

class AccountStoreTest : public ::testing::Test {
 protected:
  // The file lies two folders below the temporary one, so a load in an empty folder also has to
  // create the folders on the way.
  [[nodiscard]] std::filesystem::path file() const { return dir_ / "config" / "tarvelin" / "account.json"; }
  // Runs the asynchronous load to its end on the calling thread, so tests can use its result
  // directly.
  Result<void> load() { return async::block_on(store_.load(file())); }
  // Reads the accounts back from the disk and not from the store's memory, so comparing the two
  // shows whether a change was saved. An unreadable file marks the test as failed and gives an
  // empty map, which lets the test go on.
  [[nodiscard]] AccountMap file_accounts() const {
    auto read = read_accounts_json(read_file(file()));
    EXPECT_TRUE(read.ok()) << read.error().full_text();
    return read.ok() ? *read : AccountMap{};
  }

  testing::TempDir dir_;
  // Must stay above store_: members are built in declaration order and destroyed in reverse, and
  // the store is constructed with this object. The load sets the path in it.
  SetOnce<std::filesystem::path> path_{"ACCOUNTS_PATH"};
  AccountStore store_{path_};
};

TEST_F(AccountStoreTest, LoadWithoutAFileWritesTheEmptyStorePrivately) {
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(read_file(file()), "{}");
  EXPECT_TRUE(store_.snapshot().empty());
  // The file holds access tokens, so neither it nor its folder may be open to other users.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(*path_.get(), file());
}

// One broken file and the exact error it has to give. The content is a C string, so it cannot
// contain a zero byte.
struct MalformedCase {
  const char* name;
  const char* content;
  const char* error;  // full form; {path} stands for the file's path
};

class MalformedAccountFile : public AccountStoreTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAccountFile, StopsTheLoadWithTheReadersTextAndIsLeftUnchanged) {
  write_file(file(), GetParam().content);
  auto loaded = load();
  ASSERT_FALSE(loaded.ok());
  std::string expected = GetParam().error;
  // The temporary path is known only at run time, so it is put in here for the six characters of
  // "{path}". Cases without the placeholder are compared as they stand.
  if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, file().string());
  EXPECT_EQ(loaded.error().full_text(), expected);
  // A failed load must not write the empty store over a file that a user might still repair by
  // hand.
  EXPECT_EQ(read_file(file()), GetParam().content);
  EXPECT_TRUE(store_.snapshot().empty());
}

// Columns count from 1 and point at the place where the reader gives up. In NotJson the input ends
// after its 13th character, the open bracket; in RepeatedId column 29 is the closing quote of the
// second "id". The UTF-8 case fails while the file is being read, before any JSON is parsed, so
// its text names the path and not a column.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAccountFile,
    ::testing::Values(
        MalformedCase{"NotJson", "{\"bandbbs\": [", "EOF while parsing a list at line 1 column 13"},
        MalformedCase{"MissingAvatar", R"({"bandbbs": [{"id": "1", "username": "u", "data": {}}]})",
                      "missing field `avatar` at line 1 column 53"},
        MalformedCase{"RepeatedId",
                      R"({"bandbbs": [{"id": "1", "id": "2", "username": "u", "avatar": "", "data": {}}]})",
                      "duplicate field `id` at line 1 column 29"},
        MalformedCase{"DataValueNotText",
                      R"({"bandbbs": [{"id": "1", "username": "u", "avatar": "", "data": {"k": 1}}]})",
                      "invalid type: integer, expected a string at line 1 column 71"},
        MalformedCase{"TopLevelArray", "[]", "invalid type: sequence, expected a map at line 1 column 0"},
        MalformedCase{"TrailingText", "{} x", "trailing characters at line 1 column 4"},
        MalformedCase{"InvalidUtf8", "{\"bandbbs\": \"\xff\"}",
                      "read accounts: {path}: stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountStoreTest, AFileThatCannotBeReadStopsTheLoadAndIsKept) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  auto loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().full_text(),
            "read accounts: " + file().string() + ": Is a directory (os error 21)");
  // The folder must still be there: the load may not clear the way by deleting what it finds.
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(AccountStoreTest, AFifoOrALinkToADeviceInPlaceOfTheFileStopsTheLoadAndIsKept) {
  std::filesystem::create_directories(file().parent_path());
  // Opening a fifo for reading normally waits for a writer, and /dev/zero never ends. A load that
  // simply read the path would hang here, so the test also shows that it returns at all.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto fifo = load();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().full_text(), "read accounts: " + file().string() + ": not a regular file");
  EXPECT_EQ(std::filesystem::status(file()).type(), std::filesystem::file_type::fifo);

  // The fifo has to go first, because a link cannot be created over an existing name.
  std::filesystem::remove(file());
  std::filesystem::create_symlink("/dev/zero", file());
  auto zero = load();
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().full_text(), "read accounts: " + file().string() + ": not a regular file");
  // is_symlink looks at the link itself, so this shows that the link was left in place and not
  // replaced by a new file.
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
}

TEST_F(AccountStoreTest, TwoProcessesAddingAccountsLoseNothingOfEachOther) {
  // Two stores with separate path objects stand in for two processes: they share the file and
  // nothing else in this test. Both load the empty file, so neither learns of the other's accounts
  // from its own start.
  SetOnce<std::filesystem::path> other_path{"ACCOUNTS_PATH"};
  AccountStore other{other_path};
  ASSERT_TRUE(load().ok());
  ASSERT_TRUE(async::block_on(other.load(file())).ok());
  std::thread second([&] {
    for (int i = 0; i < 20; ++i) other.add("bandbbs", forum_account("b" + std::to_string(i)));
  });
  for (int i = 0; i < 20; ++i) store_.add("bandbbs", forum_account("a" + std::to_string(i)));
  store_.add("other", forum_account("o"));
  // The thread uses local variables by reference and must be finished before the file is read, or
  // late additions would be missed.
  second.join();
  const AccountMap saved = file_accounts();
  // 20 accounts from each store make 40. A store that wrote only what it had in memory would drop
  // accounts added by the other one.
  ASSERT_EQ(saved.at("bandbbs").size(), 40u);
  EXPECT_EQ(saved.at("other").size(), 1u);
  // The set shows that the 40 entries are 40 different accounts, so a duplicate cannot hide a lost
  // one.
  std::set<std::string> ids;
  for (const auto& a : saved.at("bandbbs")) ids.insert(a.id);
  EXPECT_EQ(ids.size(), 40u);
}

TEST_F(AccountStoreTest, StaleTemporaryCopiesAreRemovedAtTheLoad) {
  const auto dir = file().parent_path();
  std::filesystem::create_directories(dir);
  write_file(file(), "{}");
  // The leftover differs from the second one only in the file name it was made for, so the cleanup
  // has to match this store's own prefix and not temporary copies in general.
  write_file(dir / ".account.json.tmp-Zz9Yy8", R"({"bandbbs": [["1", "u", "", {"access_token": "t"}]]})");
  write_file(dir / ".config.json.tmp-Zz9Yy8", "x");
  ASSERT_TRUE(load().ok());
  EXPECT_FALSE(std::filesystem::exists(dir / ".account.json.tmp-Zz9Yy8"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".config.json.tmp-Zz9Yy8")) << "not this store's";
}

TEST_F(AccountStoreTest, LoadReadsObjectAndArrayFormsAndIgnoresUnknownMembers) {
  // The first account lists its members in an unusual order and has an extra one; the second is an
  // array in the fixed order id, username, avatar, data. A provider with an empty list must
  // survive the load.
  write_file(file(), R"({
  "bandbbs": [
    {"avatar": "a1", "data": {"access_token": "t1"}, "id": "1", "username": "one", "extra": true},
    ["2", "two", "a2", {}]
  ],
  "other": []
})");
  ASSERT_TRUE(load().ok());
  AccountMap expected{
      {"bandbbs", {Account{"1", "one", "a1", {{"access_token", "t1"}}}, Account{"2", "two", "a2", {}}}},
      {"other", {}}};
  EXPECT_EQ(store_.snapshot(), expected);
}

TEST_F(AccountStoreTest, SaveWritesThePrettyFormThatReadsBackTheSame) {
  ASSERT_TRUE(load().ok());
  AccountMap accounts{{"bandbbs", {Account{"7", "seven", "a7", {{"access_token", "t"}, {"uid", "7"}}}}},
                      {"empty", {}}};
  ASSERT_TRUE(store_.save(accounts).ok());
  // Compared as exact text: two spaces per level, members in the order id, username, avatar, data,
  // an empty list as [] on one line, and no newline at the end.
  EXPECT_EQ(read_file(file()), R"({
  "bandbbs": [
    {
      "id": "7",
      "username": "seven",
      "avatar": "a7",
      "data": {
        "access_token": "t",
        "uid": "7"
      }
    }
  ],
  "empty": []
})");
  EXPECT_EQ(file_accounts(), accounts);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(AccountStoreTest, SaveBeforeTheLoadFails) {
  // The load is what sets the path, so without it there is nowhere to write. The name in the
  // message is the label given to path_.
  auto saved = store_.save({});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().plain_text(), "ACCOUNTS_PATH not set; did you forget to call init()?");
}

TEST_F(AccountStoreTest, AddingAnExistingIdReplacesItAtTheEndAndLeavesOtherProvidersAlone) {
  ASSERT_TRUE(load().ok());
  store_.add("bandbbs", forum_account("12"));
  // Ids are compared as text, so "012" and "12" are two accounts.
  store_.add("bandbbs", forum_account("012"));
  store_.add("other", forum_account("12"));
  store_.add("bandbbs", forum_account("12", "renewed"));

  auto list = store_.get("bandbbs");
  // The last add removes the old "12" from the front and appends the new one, which leaves "012"
  // at index 0 and the renewed "12" at index 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "012");
  EXPECT_EQ(list[1], forum_account("12", "renewed"));
  EXPECT_EQ(store_.get("other"), std::vector<Account>{forum_account("12")});
  EXPECT_TRUE(store_.get("nobody").empty());
  EXPECT_EQ(file_accounts(), store_.snapshot());
}

TEST_F(AccountStoreTest, RemoveTakesOutByIndexAndRewritesTheFileEvenWhenNothingIsTaken) {
  ASSERT_TRUE(load().ok());
  store_.add("bandbbs", forum_account("1"));
  store_.add("bandbbs", forum_account("2"));

  EXPECT_EQ(store_.remove("bandbbs", 0), forum_account("1"));
  EXPECT_EQ(store_.get("bandbbs"), std::vector<Account>{forum_account("2")});

  // With the file deleted, reading it back below can succeed only if the removal that takes
  // nothing still writes the file.
  std::filesystem::remove(file());
  EXPECT_EQ(store_.remove("bandbbs", 1), std::nullopt);  // index equal to the length
  EXPECT_EQ(file_accounts(), store_.snapshot());

  EXPECT_EQ(store_.remove("nobody", 0), std::nullopt);
  // Asking for an unknown provider must not create an empty list for it as a side effect.
  EXPECT_EQ(store_.snapshot().count("nobody"), 0u);

  EXPECT_EQ(store_.remove("bandbbs", 0), forum_account("2"));
  // Taking out the last account keeps the provider with an empty list.
  EXPECT_EQ(file_accounts(), (AccountMap{{"bandbbs", {}}}));
}

TEST_F(AccountStoreTest, AFailedSaveIsLoggedWithoutTokensAndTheChangeStays) {
  ASSERT_TRUE(load().ok());
  // Makes the file read-only while its folder stays writable. A plain rename over the file would
  // still succeed, so the expected error shows that the file's own permission is respected.
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
  // Starts after the load, so the captured lines come from the add below.
  testing::LogCapture log;
  store_.add("bandbbs", forum_account("1", "very-secret-token"));

  EXPECT_TRUE(log.has(
      log::Level::Error,
      "failed to save accounts: write accounts: " + file().string() + ": Permission denied (os error 13)",
      "app_lib::account"));
  EXPECT_FALSE(log.mentions("very-secret-token"));
  // The account stays in memory although the save failed, while the file keeps its old content.
  EXPECT_EQ(store_.get("bandbbs").size(), 1u);
  EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(AccountStoreTest, ConcurrentChangesLeaveTheFileWithTheNewestState) {
  ASSERT_TRUE(load().ok());
  constexpr int kWriters = 12;
  for (int round = 0; round < 20; ++round) {
    // Holds the threads until all 12 have started, so their changes overlap as much as possible.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
      writers.emplace_back([&, t] {
        start.arrive_and_wait();
        // Threads 3, 7 and 11 remove from p0, p1 and p2, and the other nine add. Index 0 may find
        // an empty list, which is allowed.
        if (t % 4 == 3) {
          store_.remove("p" + std::to_string(t % 3), 0);
        } else {
          // Ids are unique across rounds because thread numbers stay below 100: round 2, thread 5
          // gives "205". No add replaces an earlier account.
          store_.add("p" + std::to_string(t % 3), forum_account(std::to_string(round * 100 + t)));
        }
      });
    }
    for (auto& w : writers) w.join();
    // Which accounts remain depends on the timing, so no fixed list can be expected. What must
    // hold is that the last write carries the final state, and that an older one does not land
    // after it.
    ASSERT_EQ(file_accounts(), store_.snapshot()) << "round " << round;
  }
}

TEST(AccountValue, ObjectAndArrayFormsReadAlike) {
  const Account expected{"5", "five", "a5", {{"k", "v"}}};
  auto from_object = read_account_value(
      nlohmann::json::parse(R"({"id": "5", "username": "five", "avatar": "a5", "data": {"k": "v"}})"));
  auto from_array = read_account_value(nlohmann::json::parse(R"(["5", "five", "a5", {"k": "v"}])"));
  ASSERT_TRUE(from_object.ok() && from_array.ok());
  EXPECT_EQ(*from_object, expected);
  EXPECT_EQ(*from_array, expected);
  // The array form has no optional places: three elements without the data are refused.
  EXPECT_FALSE(read_account_value(nlohmann::json::parse(R"(["5", "five", "a5"])")).ok());
}

TEST(AccountsFilePath, IsAccountJsonInTheConfigFolderOrTheResolversFailure) {
  FakeShell shell(AppPaths{"/cfg/tarvelin", "/data", "/state", "/cache", ""});
  EXPECT_EQ(*accounts_file_path(shell), std::filesystem::path("/cfg/tarvelin/account.json"));
  // The shell's own reason is not passed on; the caller gets the fixed text below instead.
  shell.fail_paths("HOME is not set");
  auto failed = accounts_file_path(shell);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().plain_text(), "app_config_dir unavailable; did you call after app was ready?");
}

}  // namespace
}  // namespace tarvelin
