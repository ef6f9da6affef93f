// The front end's view of the configuration: app_get_config and the patch step of app_write_config.

#include <gtest/gtest.h>

#include "config/config_store.hpp"
#include "config/merge_json.hpp"
#include "core/config_test_support.hpp"
#include "core/startup_child.hpp"

namespace tarvelin {
namespace {

using testing::read_file;
using testing::TempFolder;

TEST(MergeJsonValue, ObjectsMergeKeyByKeyEverythingElseIsReplaced) {
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  } cases[] = {
      {R"({"a":1,"b":{"c":1,"d":2}})", R"({"b":{"d":3,"e":4}})", R"({"a":1,"b":{"c":1,"d":3,"e":4}})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":1})", R"({"z":{"y":1}})", R"({"a":1,"z":{"y":1}})"},
      {R"({"a":1})", R"([1])", R"([1])"},
      {R"([1])", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"("s")", R"("s")"},
      {R"({"a":"x"})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
  };
  for (const auto& c : cases) {
    // ordered_json keeps keys in insertion order, so comparing the dumped text also checks that
    // existing keys keep their place and new ones go last.
    auto target = nlohmann::ordered_json::parse(c.target);
    merge_json_value(target, nlohmann::ordered_json::parse(c.patch));
    EXPECT_EQ(target.dump(), c.result) << c.target << " + " << c.patch;
  }
}

// Each test gets its own path cell and store, which leaves the process-wide CONFIG_PATH untouched.
// cell_ must stay declared before store_, because the store is constructed from it.
class ConfigPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a store that did
    // not load.
    ASSERT_TRUE(store_.load(tmp_.app_paths()).ok());
    // Seeds nested values in two plugins and a device, so that a patch which replaced a record
    // instead of merging into it would visibly lose something.
    store_.update([](AppConfig& c) {
      c.plugin_configs = {{"p", {{"a", "1"}}}, {"q", {{"x", "y"}}}};
      c.current_device = MiWearState{};
      c.current_device->name = "watch";
    });
  }
  // The text must be well-formed JSON, since parse throws otherwise; the refusals tested below
  // therefore come from apply_patch and not from the parser.
  Result<std::string> patch(const char* json) { return store_.apply_patch(nlohmann::json::parse(json)); }
  std::filesystem::path file() const { return tmp_.path() / "config" / "tarvelin" / "config.json"; }

  TempFolder tmp_;
  SetOnce<std::filesystem::path> cell_{"CONFIG_PATH"};
  ConfigStore store_{cell_};
};

// Setting b for plugin p must keep p's a and the whole of q. The answer is the new configuration
// as compact text, while the file gets the same state in the pretty layout.
TEST_F(ConfigPatchTest, PluginSettingMergesIntoTheOthers) {
  auto r = patch(R"({"plugin_configs":{"p":{"b":"2"}}})");
  ASSERT_TRUE(r.ok()) << r.error().plain_text();
  using Settings = std::map<std::string, std::map<std::string, std::string>>;
  EXPECT_EQ(store_.snapshot().plugin_configs,
            (Settings{{"p", {{"a", "1"}, {"b", "2"}}}, {"q", {{"x", "y"}}}}));
  EXPECT_EQ(*r, store_.to_json_text());
  EXPECT_EQ(read_file(file()), write_app_config(store_.snapshot(), records::JsonLayout::kPretty));
}

// The cases share one store, so each starts from what the previous one left.
TEST_F(ConfigPatchTest, AcceptedPatches) {
  struct Case {
    const char* patch;
    std::function<bool(const AppConfig&)> holds;
  } cases[] = {
      // Applied in order: the device record merges into the stored one before it is cleared.
      {R"({"current_device":{"addr":"AA"}})",
       [](const AppConfig& c) {
         return c.current_device->name == "watch" && c.current_device->addr == "AA";
       }},
      {R"({"current_device":null})", [](const AppConfig& c) { return !c.current_device; }},
      {R"({"unknown":1,"auto_install":false})", [](const AppConfig& c) { return !c.auto_install; }},
      {R"({"disabled_plugins":["a","b"]})",
       [](const AppConfig& c) {
         return c.disabled_plugins == std::vector<std::string>{"a", "b"};
       }},
      {R"({"connect_type":"BLE","fragments_send_delay":0})",
       [](const AppConfig& c) { return c.connect_type == ConnectType::BLE && c.fragments_send_delay == 0; }},
  };
  for (const auto& c : cases) {
    auto r = patch(c.patch);
    ASSERT_TRUE(r.ok()) << c.patch << ": " << r.error().plain_text();
    EXPECT_TRUE(c.holds(store_.snapshot())) << c.patch;
    // An unknown key is accepted but dropped, so it must not show up in the answer.
    EXPECT_EQ(r->find("unknown"), std::string::npos);
  }
}

// A patch is checked as a whole before anything is stored. The messages carry no line or column,
// unlike those for a bad file, because the patch arrives already parsed.
TEST_F(ConfigPatchTest, RefusedPatchesChangeNothing) {
  struct Case {
    const char* patch;
    const char* error;
  } cases[] = {
      {R"({"fragments_send_delay":"x"})", "invalid config patch: invalid type: string \"x\", expected u32"},
      {R"({"fragments_send_delay":-1})", "invalid config patch: invalid value: integer `-1`, expected u32"},
      {R"({"fragments_send_delay":1.5})",
       "invalid config patch: invalid type: floating point `1.5`, expected u32"},
      {R"({"connect_type":{"BLE":null,"SPP":null}})",
       "invalid config patch: invalid value: map, expected map with a single key"},
      {R"({"plugin_configs":{"p":{"a":1}}})",
       "invalid config patch: invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid config patch: invalid type: string \"x\", expected struct AppConfig"},
      {"null", "invalid config patch: invalid type: null, expected struct AppConfig"},
  };
  // One baseline serves the whole table: as no case may change the store or the file, both must
  // still equal it after every refusal.
  const AppConfig before = store_.snapshot();
  const std::string file_before = read_file(file());
  for (const auto& c : cases) {
    auto r = patch(c.patch);
    ASSERT_FALSE(r.ok()) << c.patch;
    EXPECT_EQ(r.error().plain_text(), c.error);
    EXPECT_EQ(store_.snapshot(), before);
    EXPECT_EQ(read_file(file()), file_before);
  }
}

// An array cannot merge into an object, so it takes the record's place, with its elements read as
// fields in order: "BLE" is connect_type and 7 is fragments_send_delay. Fields beyond the end of
// the array get their defaults, which is why the seeded plugin settings and device are gone.
TEST_F(ConfigPatchTest, ArrayPatchReplacesTheWholeRecordInArrayForm) {
  auto r = patch(R"(["BLE", 7])");
  ASSERT_TRUE(r.ok()) << r.error().plain_text();
  AppConfig c = store_.snapshot();
  EXPECT_EQ(c.connect_type, ConnectType::BLE);
  EXPECT_EQ(c.fragments_send_delay, 7u);
  EXPECT_TRUE(c.plugin_configs.empty());
  EXPECT_FALSE(c.current_device);
}

// Tries both routes to the field: by key, and by position, where plugin_dir is the fourth element.
// Each patch is accepted, yet the stored folder and the one in the answer stay as they were.
TEST_F(ConfigPatchTest, PluginDirCannotBeMovedByThePatch) {
  const std::string dir = store_.snapshot().plugin_dir;
  for (const char* p : {R"({"plugin_dir":"/tmp/elsewhere"})", R"(["SPP", 5, "mirror", "/tmp/elsewhere"])"}) {
    auto r = patch(p);
    ASSERT_TRUE(r.ok()) << r.error().plain_text();
    EXPECT_EQ(store_.snapshot().plugin_dir, dir);
    EXPECT_NE(r->find("\"plugin_dir\":\"" + dir + "\""), std::string::npos);
  }
}

TEST_F(ConfigPatchTest, GetConfigIsCompactJsonOfTheSnapshot) {
  EXPECT_EQ(store_.to_json_text(), write_app_config(store_.snapshot(), records::JsonLayout::kCompact));
  EXPECT_EQ(store_.to_json_text().find('\n'), std::string::npos);
}

// The process-wide store: CONFIG_PATH is set once per process, so this runs in a child of its own.
TEST(GlobalConfig, LoadReadUpdateAndCommands) {
  // The child writes key=value lines into the report and the parent compares them, so the global
  // path cell is set in the child alone.
  auto r = testing::run_in_child([](std::string& report) {
    TempFolder tmp;
    report += "loaded=" + std::to_string(load_config(tmp.app_paths()).ok()) + "\n";
    report += "path_set=" + std::to_string(CONFIG_PATH.is_set()) + "\n";
    report += "cdn=" + config_cdn_setting() + "\n";
    report += "delay=" + std::to_string(config_fragments_send_delay()) + "\n";
    report += "plugin_dir_ok=" +
              std::to_string(config_plugin_dir() == (tmp.path() / "data" / "tarvelin" / "plugins").string()) + "\n";
    update_config([](AppConfig& c) { c.official_community_provider_cdn = "jsdelivr"; });
    report += "cdn=" + config_cdn_setting() + "\n";
    auto w = app_write_config(nlohmann::json::parse(R"({"fragments_send_delay":3})"));
    // The ok() test comes first, so a refused patch reports 0 instead of reading a result that
    // holds an error.
    report += "patched=" + std::to_string(w.ok() && *w == app_get_config()) + "\n";
    report += "delay=" + std::to_string(config_fragments_send_delay()) + "\n";
    // Reads the file before save_config is called below, so a match proves that app_write_config
    // saved the patch by itself.
    report += "file_ok=" +
              std::to_string(read_file(*CONFIG_PATH.get()) ==
                             write_app_config(config_snapshot(), records::JsonLayout::kPretty)) +
              "\n";
    report += "saved=" + std::to_string(save_config(config_snapshot()).ok()) + "\n";
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A key reported more than once lists its values in report order: delay is 5 by default and 3
  // after the patch, and cdn changes from the mirror token to jsdelivr.
  const std::pair<const char*, std::vector<std::string>> expected[] = {
      {"loaded", {"1"}},  {"path_set", {"1"}},      {"cdn", {std::string(kMirrorCdnToken), "jsdelivr"}},
      {"delay", {"5", "3"}}, {"plugin_dir_ok", {"1"}}, {"patched", {"1"}},
      {"file_ok", {"1"}}, {"saved", {"1"}},
  };
  for (const auto& [key, values] : expected) {
    EXPECT_EQ(testing::report_values(r.report, key), values) << key;
  }
}

}  // namespace
}  // namespace tarvelin
