/*
 * Exercises ConfigStore on real files in temporary folders: loading, defaults, refused content,
 * saving, and sharing one file between stores. A load fills the path cell and takes the values
 * from the file, or writes a file of defaults if there is none. Each update changes the values in
 * memory and then saves the whole record, merging in what another store has written meanwhile. A
 * failed load returns an error and leaves the file alone, whereas a failed save in update or
 * apply_patch is only logged. Saving needs the path cell, so load has to come first.
 */
#include "config/config_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "core/config_test_support.hpp"

namespace tarvelin {
namespace {

using testing::ConfigLogCapture;
using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The exact text of a new file, with no newline at the end. The key order matters beyond looks,
// because the array form of the configuration assigns its elements in this same order.
std::string default_file_text(const std::string& data_dir) {
  return "{\n"
         "  \"connect_type\": \"SPP\",\n"
         "  \"fragments_send_delay\": 5,\n"
         "  \"official_community_provider_cdn\": \"mirror\",\n"
         "  \"plugin_dir\": \"" +
         data_dir +
         "/plugins\",\n"
         "  \"disabled_plugins\": [],\n"
         "  \"current_device\": null,\n"
         "  \"paired_devices\": [],\n"
         "  \"plugin_configs\": {},\n"
         "  \"auto_install\": true,\n"
         "  \"disable_auto_clean\": false,\n"
         "  \"allow_local_destinations\": false,\n"
         "  \"mass_send_window\": 4\n"
         "}";
}

// The path cell is local to the test, so many stores can be loaded in one process. It is declared
// ahead of store_, which is constructed from it.
class ConfigStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path config_dir() const { return tmp_.path() / "config" / "tarvelin"; }
  std::filesystem::path file() const { return config_dir() / "config.json"; }
  std::string data_dir() const { return (tmp_.path() / "data" / "tarvelin").string(); }
  Result<void> load() { return store_.load(tmp_.app_paths()); }

  TempFolder tmp_;
  SetOnce<std::filesystem::path> path_cell_{"CONFIG_PATH"};
  ConfigStore store_{path_cell_};
};

// The file and its folder are created for the owner alone, with modes 0600 and 0700. plugin_dir is
// the one default that depends on the machine's folders, so it is filled in by hand before the
// comparison.
TEST_F(ConfigStoreTest, MissingFileGetsTheDefaultsInPrivateFolderAndFile) {
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(read_file(file()), default_file_text(data_dir()));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(config_dir()), 0700u);
  EXPECT_EQ(*path_cell_.get(), file());
  AppConfig expected;
  expected.plugin_dir = data_dir() + "/plugins";
  EXPECT_EQ(store_.snapshot(), expected);
}

// A repeated key is tolerated here because the record has no such field; a repeated known key is
// refused, as the bad-file table below shows. Loading does not write the file, even though
// plugin_dir was missing and got its default in memory.
TEST_F(ConfigStoreTest, ExistingFileIsReadAndLeftAsItIs) {
  write_file(file(), R"({"fragments_send_delay":9,"unknown":[1,2],"unknown":3})");
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(store_.snapshot().fragments_send_delay, 9u);
  EXPECT_EQ(store_.snapshot().plugin_dir, data_dir() + "/plugins");
  EXPECT_EQ(read_file(file()), R"({"fragments_send_delay":9,"unknown":[1,2],"unknown":3})");
  // The next change rewrites the whole file, without the key it does not know.
  store_.update([](AppConfig& c) { c.auto_install = false; });
  std::string saved = read_file(file());
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_NE(saved.find("\"fragments_send_delay\": 9,"), std::string::npos);
  EXPECT_NE(saved.find("\"auto_install\": false,"), std::string::npos);
}

TEST_F(ConfigStoreTest, EmptyObjectGivesDefaultsAndStaysEmptyUntilAChange) {
  write_file(file(), "{}");
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(store_.snapshot(), default_app_config(tmp_.app_paths()));
  EXPECT_EQ(read_file(file()), "{}");
}

// {"BLE":null} is a second accepted spelling of "BLE". The update changes nothing, yet it still
// saves, and that rewrites the value in its plain form.
TEST_F(ConfigStoreTest, ConnectTypeObjectFormIsWrittenBackAsText) {
  write_file(file(), R"({"connect_type":{"BLE":null}})");
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(store_.snapshot().connect_type, ConnectType::BLE);
  store_.update([](AppConfig&) {});
  EXPECT_NE(read_file(file()).find("\"connect_type\": \"BLE\","), std::string::npos);
}

// Columns count from 1 and point at the last character read. In the first case the second
// "auto_install" key spans columns 22 to 35, so the duplicate is reported at 35, before its value
// is looked at. For the missing brace, 21 is the length of the text.
TEST_F(ConfigStoreTest, BadFileFailsTheLoadAndIsKept) {
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {R"({"auto_install":true,"auto_install":false})", "duplicate field `auto_install` at line 1 column 35"},
      {R"({"fragments_send_delay":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 27"},
      {R"({"fragments_send_delay":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"connect_type":"ble"})", "unknown variant `ble`, expected `BLE` or `SPP` at line 1 column 21"},
      {R"({"plugin_configs":{"p":{"a":1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"current_device":"x"})",
       "invalid type: string \"x\", expected struct MiWearState at line 1 column 21"},
      {R"({"connect_type":"BLE")", "EOF while parsing an object at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // Every case has its own folder, cell and store, so nothing from one load reaches the next.
    TempFolder tmp;
    SetOnce<std::filesystem::path> cell("CONFIG_PATH");
    ConfigStore store(cell);
    auto path = tmp.path() / "config" / "tarvelin" / "config.json";
    write_file(path, c.content);
    auto r = store.load(tmp.app_paths());
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error().plain_text(), c.error);
    EXPECT_EQ(read_file(path), c.content);
    // After a failed load the store still answers with the default delay of 5 and has taken
    // nothing from the bad file.
    EXPECT_EQ(store.snapshot().fragments_send_delay, 5u);
  }
}

// The array may be shorter than the record: two elements set the first two fields, and
// auto_install keeps its default of true.
TEST_F(ConfigStoreTest, ArrayFormTakesFieldsInOrder) {
  write_file(file(), R"(["BLE", 7])");
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(store_.snapshot().connect_type, ConnectType::BLE);
  EXPECT_EQ(store_.snapshot().fragments_send_delay, 7u);
  EXPECT_TRUE(store_.snapshot().auto_install);
}

// plain_text gives just the outer context, while full_text appends the cause. The byte 0xff cannot
// occur in UTF-8, so the second file is refused while it is being read, before its JSON matters.
TEST_F(ConfigStoreTest, UnreadableOrNonUtf8FileFailsWithReadContext) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  auto r = load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "read config: " + file().string());
  EXPECT_EQ(r.error().full_text(), "read config: " + file().string() + ": Is a directory (os error 21)");

  TempFolder tmp;
  SetOnce<std::filesystem::path> cell("CONFIG_PATH");
  ConfigStore store(cell);
  auto path = tmp.path() / "config" / "tarvelin" / "config.json";
  write_file(path, "{\"name\":\"\xff\"}");
  auto bad = store.load(tmp.app_paths());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_text(),
            "read config: " + path.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(path), "{\"name\":\"\xff\"}");
}

// A plain read would block on a fifo with no writer and would never reach the end of /dev/zero, so
// the load has to refuse these by file type. The size limit is 16 * 1024 * 1024 = 16777216 bytes,
// which the 17 MiB file exceeds.
TEST(ConfigStoreSpecialFiles, WhatIsNotARegularFileOrIsTooLargeStopsTheLoadAndIsLeftAlone) {
  struct Case {
    const char* name;
    // Returns void because gtest's ASSERT macros can only be used in functions that return
    // nothing.
    std::function<void(const std::filesystem::path&)> make;
    const char* error;
  } cases[] = {
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"17 MiB",
       [](const auto& p) {
         write_file(p, "{}");
         // Growing the file this way adds zero bytes without writing them out, so the case stays
         // quick.
         std::filesystem::resize_file(p, 17 * 1024 * 1024);
       },
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    SetOnce<std::filesystem::path> cell("CONFIG_PATH");
    ConfigStore store(cell);
    const auto path = tmp.path() / "config" / "tarvelin" / "config.json";
    std::filesystem::create_directories(path.parent_path());
    c.make(path);
    // symlink_status does not follow links, so this also notices if the load replaced the link
    // itself with an ordinary file.
    const auto before = std::filesystem::symlink_status(path).type();
    auto r = store.load(tmp.app_paths());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().full_text(), "read config: " + path.string() + ": " + c.error) << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << c.name;
  }
}

// Builds a device that is unique for each pair of arguments: watch("a", 3) has the name "a 3" and
// the address "a:3". Two calls with the same arguments compare equal, which the searches below
// rely on.
MiWearState watch(const std::string& who, int i) {
  MiWearState s;
  s.name = who + " " + std::to_string(i);
  s.addr = who + ":" + std::to_string(i);
  s.authkey = "k";
  return s;
}

// Both sides add 30 devices at the same time, and each holds a copy that lacks the other's latest
// additions. If a save wrote just its own copy, it would wipe those out and fewer than 60 would
// remain.
TEST(ConfigStoreSharing, TwoProcessesSavingTheSameFileLoseNothingOfEachOther) {
  TempFolder tmp;
  SetOnce<std::filesystem::path> cell_a("CONFIG_PATH"), cell_b("CONFIG_PATH");
  ConfigStore a(cell_a), b(cell_b);  // two processes on one file
  ASSERT_TRUE(a.load(tmp.app_paths()).ok());
  ASSERT_TRUE(b.load(tmp.app_paths()).ok());
  std::thread other([&] {
    for (int i = 0; i < 30; ++i) b.update([&](AppConfig& c) { c.paired_devices.push_back(watch("b", i)); });
  });
  for (int i = 0; i < 30; ++i) a.update([&](AppConfig& c) { c.paired_devices.push_back(watch("a", i)); });
  // May still run alongside the other thread, so this change has to survive any saves that b makes
  // after it.
  a.update([](AppConfig& c) { c.fragments_send_delay = 9; });
  other.join();
  // Runs after the join and is therefore the last save, which is why b must end up holding exactly
  // what the file holds.
  b.update([](AppConfig& c) { c.auto_install = false; });

  // A third store loads a copy of the file from another folder, so the checks below see what
  // reached the disk and not what a or b keep in memory.
  TempFolder again;
  SetOnce<std::filesystem::path> cell_c("CONFIG_PATH");
  ConfigStore c(cell_c);
  std::filesystem::create_directories(again.path() / "config" / "tarvelin");
  write_file(again.path() / "config" / "tarvelin" / "config.json",
             read_file(tmp.path() / "config" / "tarvelin" / "config.json"));
  ASSERT_TRUE(c.load(again.app_paths()).ok());
  const AppConfig saved = c.snapshot();
  EXPECT_EQ(saved.paired_devices.size(), 60u);
  for (int i = 0; i < 30; ++i) {
    for (const char* who : {"a", "b"}) {
      const auto w = watch(who, i);
      EXPECT_NE(std::find(saved.paired_devices.begin(), saved.paired_devices.end(), w),
                saved.paired_devices.end())
          << w.addr;
    }
  }
  EXPECT_EQ(saved.fragments_send_delay, 9u);
  EXPECT_FALSE(saved.auto_install);
  EXPECT_EQ(b.snapshot(), saved) << "the later saver holds what the merge brought in";
}

// b loads x1 and x2, then a removes x1 and sets the delay to 7. When b adds y3 and sets 8, the
// result is x2, y3 and 8. Putting the two lists together would bring x1 back, so the merge has to
// know what b started from to see that x1 was removed and not newly added.
TEST(ConfigStoreSharing, ARemovalOnOneSideIsKeptAndAConflictGoesToTheSaver) {
  TempFolder tmp;
  SetOnce<std::filesystem::path> cell_a("CONFIG_PATH"), cell_b("CONFIG_PATH");
  ConfigStore a(cell_a), b(cell_b);
  ASSERT_TRUE(a.load(tmp.app_paths()).ok());
  a.update([](AppConfig& c) { c.paired_devices = {watch("x", 1), watch("x", 2)}; });
  ASSERT_TRUE(b.load(tmp.app_paths()).ok());
  a.update([](AppConfig& c) {
    c.paired_devices.erase(c.paired_devices.begin());
    c.fragments_send_delay = 7;
  });
  b.update([](AppConfig& c) {
    c.paired_devices.push_back(watch("y", 3));
    c.fragments_send_delay = 8;
  });
  const AppConfig now = b.snapshot();
  EXPECT_EQ(now.paired_devices, (std::vector<MiWearState>{watch("x", 2), watch("y", 3)}));
  EXPECT_EQ(now.fragments_send_delay, 8u);
}

// The removed names start with ".config.json.tmp-" and end in six characters. The kept ones are
// near misses: "short" has five characters, one lacks the leading dot, and one belongs to a
// different file.
TEST(ConfigStoreStart, StaleTemporaryCopiesAreRemovedAndOthersKept) {
  TempFolder tmp;
  const auto dir = tmp.path() / "config" / "tarvelin";
  std::filesystem::create_directories(dir);
  write_file(dir / "config.json", "{}");
  const std::vector<std::string> stale = {".config.json.tmp-Ab12Cd", ".config.json.tmp-000000"};
  const std::vector<std::string> kept = {".config.json.tmp-short", "config.json.tmp-Ab12Cd",
                                         ".account.json.tmp-Ab12Cd", "notes.txt"};
  for (const auto& n : stale) write_file(dir / n, R"({"sec_keys": "k"})");
  for (const auto& n : kept) write_file(dir / n, "x");
  SetOnce<std::filesystem::path> cell("CONFIG_PATH");
  ConfigStore store(cell);
  ASSERT_TRUE(store.load(tmp.app_paths()).ok());
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
}

// The outer message stays the same whatever the cause, which only full_text adds.
TEST(ConfigPath, UnresolvedFoldersGiveTheContextOverTheResolverError) {
  Result<AppPaths> none = CoreError::message("neither the XDG base directories nor HOME are set");
  auto r = config_path(none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "app_config_dir unavailable; did you call after app was ready?");
  EXPECT_EQ(
      r.error().full_text(),
      "app_config_dir unavailable; did you call after app was ready?: neither the XDG base directories nor "
      "HOME are set");
  SetOnce<std::filesystem::path> cell("CONFIG_PATH");
  ConfigStore store(cell);
  EXPECT_EQ(store.load(none).error().plain_text(), r.error().plain_text());
  // A load that cannot work out the path must not set the cell, since it can be set just once.
  EXPECT_FALSE(cell.is_set());
}

// plugin_dir is kept as JSON text, so a data folder whose name is not valid UTF-8 cannot be stored
// and is treated like a missing one.
TEST(ConfigDefaults, PluginDirFallsBackWhenTheDataFolderIsUnusable) {
  Result<AppPaths> none = CoreError::message("no HOME");
  EXPECT_EQ(default_plugin_dir(none), "./data/plugins");
  AppPaths bad_name;
  bad_name.data_dir = "/tmp/\xff";
  EXPECT_EQ(default_plugin_dir(bad_name), "./data/plugins");
  AppPaths good;
  good.data_dir = "/home/u/.local/share/tarvelin";
  EXPECT_EQ(default_plugin_dir(good), "/home/u/.local/share/tarvelin/plugins");
}

TEST_F(ConfigStoreTest, SavesReplaceTheFileWholeAndPrivately) {
  write_file(file(), "{}");
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(load().ok());
  // Opened before the update, so this descriptor stays bound to the old file even after the name
  // points to a new one.
  int old_fd = ::open(file().c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  store_.update([](AppConfig& c) { c.fragments_send_delay = 12; });
  // A reader that had the file open still sees the old content in full: the new file replaced it.
  char buf[16] = {};
  // Writing in place would let this read return up to 16 bytes of the new text; two bytes mean the
  // old file was not touched. buf starts zeroed, so those two bytes are also a terminated string.
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), 2);
  EXPECT_STREQ(buf, "{}");
  ::close(old_fd);
  // The file was set to 0644 above, so 0600 shows that a save does not carry over the old, wider
  // mode.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_NE(read_file(file()).find("\"fragments_send_delay\": 12,"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(config_dir()))
    names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // No temporary file left behind; the lock file every save holds stays.
  EXPECT_EQ(names, (std::vector<std::string>{".config.json.lock", "config.json"}));
}

// Renaming a new file over this one would need write permission on the folder alone, so the
// refusal must come from the store respecting the file's own mode. The patch still succeeds for
// the caller: the answer and the snapshot both show 20, and the disk keeps the old text.
TEST_F(ConfigStoreTest, ReadOnlyFileKeepsItsContentAndTheFailureIsOnlyLogged) {
  ASSERT_TRUE(load().ok());
  std::string before = read_file(file());
  ::chmod(file().c_str(), 0400);
  // Created after the load, so the exact comparison below covers just the lines from the failing
  // save.
  ConfigLogCapture log;
  auto answer = store_.apply_patch(nlohmann::json::parse(R"({"fragments_send_delay":20})"));
  ASSERT_TRUE(answer.ok());
  EXPECT_NE(answer->find("\"fragments_send_delay\":20"), std::string::npos);
  EXPECT_EQ(store_.snapshot().fragments_send_delay, 20u);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(log.text(), "error failed to save config: write config: " + file().string() +
                            ": Permission denied (os error 13)\n");
}

// The folder's name is now taken by a plain file, so creating the folder fails with "File exists".
// The new value stays in memory, and the log line is the one sign of the failure.
TEST_F(ConfigStoreTest, UnwritableFolderKeepsTheRunningValuesAndOnlyLogs) {
  ASSERT_TRUE(load().ok());
  std::filesystem::remove_all(config_dir());
  write_file(config_dir(), "not a folder");  // the folder can no longer be made
  ConfigLogCapture log;
  store_.update([](AppConfig& c) { c.disabled_plugins.push_back("p"); });
  EXPECT_EQ(store_.snapshot().disabled_plugins, std::vector<std::string>{"p"});
  EXPECT_EQ(log.text(), "error failed to save config: File exists (os error 17)\n");
}

TEST_F(ConfigStoreTest, ConcurrentUpdatesEndWithTheNewestStateInTheFile) {
  ASSERT_TRUE(load().ok());
  // Each round ends with several writers finishing together, which is when an older copy could land last.
  constexpr int kRounds = 10, kThreads = 8, kUpdates = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this] {
        // An increment depends on the value before it, so a lost or repeated update would show in
        // the final count.
        for (int i = 0; i < kUpdates; ++i) store_.update([](AppConfig& c) { ++c.fragments_send_delay; });
      });
    }
    for (auto& th : threads) th.join();
    AppConfig final_state = store_.snapshot();
    // Each round adds 8 * 3 = 24 to the starting delay of 5, which gives 29 after the first round
    // and 245 after the tenth.
    ASSERT_EQ(final_state.fragments_send_delay, 5u + (round + 1) * kThreads * kUpdates);
    // All writers have been joined, so the file must already match the snapshot; an older copy
    // landing last would leave a smaller delay in it.
    ASSERT_EQ(read_file(file()), write_app_config(final_state, records::JsonLayout::kPretty))
        << "round " << round;
  }
}

// The path comes from the cell that load fills, so saving first is a programming error that ends
// the process instead of returning a failure. The expected text is a regular expression matched
// against standard error, hence the escaped parentheses and question mark.
TEST(ConfigStoreDeathTest, SaveBeforeLoadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetOnce<std::filesystem::path> cell("CONFIG_PATH");
  ConfigStore store(cell);
  EXPECT_DEATH((void)store.save(AppConfig{}), "CONFIG_PATH not set; did you forget to call init\\(\\)\\?");
}

}  // namespace
}  // namespace tarvelin
