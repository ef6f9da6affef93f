// The device, quick-app, interconnect and provider functions without a watch: the stored device records
// (never with their session keys), the answers without a connected device, argument and permission texts,
// and a plug-in-backed provider whose plug-in or function is missing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_rig.hpp"
#include "lib/async/runtime.hpp"
#include "pluginsystem/apis/services/plugin_community_provider.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

using testing::ApiRig;
using ::testing::HasSubstr;
using testing::js_text;
using ::testing::StartsWith;

// Evaluates API calls in two plug-ins, one with five permissions and one with none, and compares
// the text that comes back. Direct calls go through eval, where a failure reads "threw ..."; calls
// that return a promise go through settle, where it reads "rejected:...". Device records are
// placed in the config before a call and read from a snapshot after it, and the key byte given to
// stored() tells apart the keys of records that share an address. The last test builds providers
// on the rig's request sender and waits for them with block_on.
MiWearState stored(const std::string& name, const std::string& addr, std::uint8_t key_byte) {
  MiWearState s;
  s.name = name;
  s.addr = addr;
  s.authkey = "ak-" + name;
  s.sec_keys = SecurityKeys{{key_byte}, {key_byte}, {key_byte}, {key_byte}};
  return s;
}

constexpr const char* kPermissions[] = {"device", "thirdpartyapp", "interconnect", "provider", "native"};

// GoogleTest builds a new fixture object for each test, so records and script globals set by one
// test are not there in the next.
class DeviceApi : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.add({"dev", "", {std::begin(kPermissions), std::end(kPermissions)}});
    rig_.add({"bare", "", {}});
    rig_.start();
  }
  ApiRig rig_;
};

TEST_F(DeviceApi, StoredDevicesAreListedAndReadWithoutTheirSessionKeys) {
  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.getDeviceList()"), "[]");
  rig_.config().update([](AppConfig& c) {
    // The first and third records share an address on purpose: the list must show both, while a
    // lookup by address must settle on one.
    c.paired_devices = {stored("A", "AA:01", 1), stored("B", "BB:02", 2), stored("A2", "AA:01", 3)};
  });
  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.getDeviceList()"),
            R"([{"name":"A","addr":"AA:01"},{"name":"B","addr":"BB:02"},{"name":"A2","addr":"AA:01"}])");
  const auto state = nlohmann::json::parse(rig_.eval("dev", "Tarvelin.device.getDeviceState('AA:01')"));
  EXPECT_EQ(state["name"], "A");  // the first record of the address
  EXPECT_EQ(state["authkey"], "ak-A");
  // The stored record does have keys, so null here means they were withheld; authkey is still
  // handed out.
  EXPECT_TRUE(state["sec_keys"].is_null());
  // An unknown address and a missing argument give different texts, so a script can tell them
  // apart.
  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.getDeviceState('CC:03')"),
            "threw getDeviceState: target device CC:03 not found");
  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.getDeviceState()"),
            "threw getDeviceState args[0] addr is missing");
}

// The new state is written over both records of AA:01, but each keeps the session keys it had,
// since a script never sees them and could not send them back.
TEST_F(DeviceApi, ModifyingReplacesEveryRecordOfTheAddressAndKeepsTheirKeys) {
  rig_.config().update([](AppConfig& c) {
    c.paired_devices = {stored("A", "AA:01", 1), stored("B", "BB:02", 2), stored("A2", "AA:01", 3)};
  });
  MiWearState changed = stored("Renamed", "ZZ:99", 9);
  // With no keys in the text sent, any keys found afterwards must come from the old records.
  changed.sec_keys.reset();
  const std::string text = records::write_json(changed);
  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.modifyDeviceState('AA:01', " + js_text(text) + ")"),
            "undefined");
  const auto devices = rig_.config().snapshot().paired_devices;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "Renamed");
  EXPECT_EQ(devices[0].addr, "ZZ:99");
  // Key bytes 1 and 3 stay with the first and third record; copying one record's keys to both
  // would fail here or at the third.
  EXPECT_EQ(devices[0].sec_keys->enc_key, std::vector<std::uint8_t>{1});
  EXPECT_EQ(devices[1].name, "B");
  EXPECT_EQ(devices[2].name, "Renamed");
  EXPECT_EQ(devices[2].sec_keys->enc_key, std::vector<std::uint8_t>{3});

  EXPECT_EQ(rig_.eval("dev", "Tarvelin.device.modifyDeviceState('AA:01')"),
            "threw modifyDeviceState args[1] state is missing");
  // A name of the wrong type fails while the state is being read, and the check below shows that B
  // is left as it was.
  EXPECT_THAT(rig_.eval("dev", "Tarvelin.device.modifyDeviceState('BB:02', '{\"name\": 5}')"),
              AllOf(StartsWith("threw "), HasSubstr("invalid type")));
  EXPECT_EQ(rig_.config().snapshot().paired_devices[1].name, "B");
}

TEST_F(DeviceApi, WatchFunctionsAnswerWithoutAConnectedDevice) {
  // The app is passed as JSON text inside a JavaScript string literal, so launchQA receives a
  // string and not an object.
  const std::string app = js_text(R"({"package_name": "p", "fingerprint": [1], "version_code": 0,
                                      "can_remove": false, "app_name": ""})");
  // The rows also fix the order of the checks. "bare" calls sendQAICMessage with no arguments and
  // still gets the permission text, and launchQA without a page name reports the argument although
  // no device is connected.
  struct Case {
    std::string plugin;
    std::string expr;
    std::string expected;
  } cases[] = {
      {"dev", "Tarvelin.device.disconnectDevice()", "rejected:No devices are connected"},
      {"dev", "Tarvelin.thirdpartyapp.getThirdPartyAppList()", "rejected:No devices are connected"},
      {"dev", "Tarvelin.thirdpartyapp.launchQA(" + app + ", 'main')", "rejected:No devices are connected"},
      {"dev", "Tarvelin.thirdpartyapp.launchQA(" + app + ")", "rejected:launchQA args[1] pageName missing"},
      {"dev", "Tarvelin.interconnect.sendQAICMessage('p', 'hi')", "rejected:No devices are connected"},
      {"dev", "Tarvelin.interconnect.sendQAICMessage('p')", "rejected:sendQAICMessage args[1] data missing"},
      {"dev", "Tarvelin.provider.registerCommunityProvider()",
       "rejected:registerCommunityProvider args[0] provider is missing"},
      {"bare", "Tarvelin.interconnect.sendQAICMessage()", "rejected:permission denied: interconnect"},
      {"bare", "Tarvelin.device.disconnectDevice()", "rejected:permission denied: device"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig_.settle(c.plugin, c.expr), c.expected) << c.expr;
  // Here the arguments are complete but the fingerprint is text instead of a list, so the read
  // error comes before the missing device is noticed.
  EXPECT_THAT(rig_.settle("dev",
                          "Tarvelin.thirdpartyapp.launchQA('{\"package_name\": \"p\", \"fingerprint\": "
                          "\"ab\", \"version_code\": 0, \"can_remove\": false, \"app_name\": \"\"}', 'm')"),
              StartsWith("rejected:invalid type: string \"ab\", expected a sequence"));
  EXPECT_THAT(rig_.settle("dev", "Tarvelin.provider.registerCommunityProvider('{\"name\": \"x\"}')"),
              AllOf(StartsWith("rejected:"), HasSubstr("plugin_name")));
}

TEST_F(DeviceApi, APluginProviderReportsAMissingPluginFunctionOrUnreadableAnswer) {
  // One function stands in for the page call and shows how it was called: a single argument 'null'
  // gives '0', a single JSON string gives its length, and any other number of arguments gives an
  // object.
  const std::string page = rig_.eval("dev",
                                     "globalThis.pageFn = Tarvelin.native.regNativeFun("
                                     "(...a) => a.length !== 1 ? ({not: 'text'}) : a[0] === 'null' ? '0' : "
                                     "String(JSON.parse(a[0]).length))");
  ASSERT_THAT(page, StartsWith("TarvelinPluginNativeFunctionJSBinding_"));
  // Keeps the third argument of each download call, parsed from JSON, so that the test can look at
  // the ids afterwards.
  const std::string ids = rig_.eval("dev",
                                    "globalThis.ids = []; Tarvelin.native.regNativeFun("
                                    "(n, d, id) => { ids.push(JSON.parse(id)); return 'file'; })");
  // The item function is the name that was never registered, while the page and download functions
  // exist, so one provider covers both outcomes.
  PluginCommunityProvider provider({"p", "dev", page, "missing-fn", ids}, rig_.requests());
  // No plug-in called ghost was added to the rig. All its functions carry a registered name, which
  // leaves the plug-in as the only thing missing.
  PluginCommunityProvider ghost({"g", "ghost", page, page, page}, rig_.requests());

  EXPECT_EQ(async::block_on(ghost.get_item("x")).error().plain_text(), "plugin 'ghost' gone");
  EXPECT_EQ(async::block_on(provider.get_item("x")).error().plain_text(), "function 'missing-fn' not found");
  // The count asks fn_get_page with the filter alone, as a JSON string, or "null" without one.
  EXPECT_EQ(*async::block_on(provider.get_total_items(std::nullopt)), 0u);
  // The filter arrives as "abc" with its quotes; parsing removes them, and the length 3 comes back
  // as the text '3', read as the count.
  EXPECT_EQ(*async::block_on(provider.get_total_items(std::string("abc"))), 3u);
  // An object answer is converted to its text form, which is no JSON array.
  EXPECT_FALSE(async::block_on(provider.get_page(0, 1, {})).ok());

  // Called twice with the same arguments, so a difference between the two ids can only come from
  // the provider.
  EXPECT_EQ(*async::block_on(provider.download("n", "d", nullptr)), "file");
  EXPECT_EQ(*async::block_on(provider.download("n", "d", nullptr)), "file");
  const auto drawn = nlohmann::json::parse(rig_.eval("dev", "JSON.stringify(ids)"));
  ASSERT_EQ(drawn.size(), 2u);
  // An id is a string of ten characters, drawn anew for the second download.
  EXPECT_EQ(drawn[0].get<std::string>().size(), 10u);
  EXPECT_NE(drawn[0], drawn[1]);
}

}  // namespace
}  // namespace tarvelin::plugins
