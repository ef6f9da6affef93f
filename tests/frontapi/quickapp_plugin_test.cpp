// A plug-in in the program's plug-in folder, run by tarvelin-invoke against a SimWatch: quick-app
// identities are answered, messages from a quick app reach the plug-in's listener and its answers reach the
// watch; and a community provider the plug-in registers is listed and used through the provider commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "device_rig.hpp"
#include "hex_bytes.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_quickapp.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The watch and the program must share this key: auth_ decodes it to bytes for the simulated side,
// and connect() sends the same hex text in miwear_start_auth.
constexpr const char* kAuthKey = "0fabf4db4fc9e28984e52b5d08b5f9df";
// The script repeats this name as its own constant, so the two must be changed together or the
// listener no longer hears the messages.
const std::string kTimer = "com.example.timer";
// These are the same three numbers that the script passes as the fingerprint when it launches the
// app.
const simwatch::Bytes kFingerprint = {1, 2, 250};

// Reports go to the front end as "plugin-open-page-with-url" events, which the rig prints.
constexpr const char* kScript = R"js(
const report = (text) => Tarvelin.ui.openPageWithUrl("report:" + text);
const timer = "com.example.timer";
Tarvelin.event.addEventListener("onQAICMessage_" + timer, (text) => {
  if (text === "launch") {
    const app = JSON.stringify({package_name: timer, fingerprint: [1, 2, 250], version_code: 0,
                                can_remove: false, app_name: ""});
    Tarvelin.thirdpartyapp.launchQA(app, "pages/main").then(() => report("launched"), (e) => report(e));
    return;
  }
  Tarvelin.interconnect.sendQAICMessage(timer, "echo:" + text).then(() => report("sent"), (e) => report(e));
});
Tarvelin.event.addEventListener("onQAICMessage_com.example.ghost", (text) => {
  Tarvelin.interconnect.sendQAICMessage("com.example.ghost", text).then(() => report("sent"), (e) => report(e));
});
Tarvelin.event.addEventListener("onQAICMessage_com.example.thrower", () => {
  report("throwing");
  throw new Error("boom");
});

const items = [{name: "Fixture Face", restype: "watchface"}, {name: "Fixture App", restype: "quickapp"}];
const page = Tarvelin.native.regNativeFun((...args) => {
  if (args.length === 1) return String(items.length);
  return JSON.stringify(items.map((i) => Object.assign({description: JSON.stringify(args)}, i)));
});
const item = Tarvelin.native.regNativeFun((name) => JSON.stringify(
    {item: {name: JSON.parse(name)}, downloads: {"sim.band.9": {version: "1", file_name: "face.bin"}}}));
const download = Tarvelin.native.regNativeFun((name, device, id) =>
    "/downloads/" + JSON.parse(name) + "/" + JSON.parse(device) + "/" + JSON.parse(id).length);
const thrower = Tarvelin.native.regNativeFun(() => { throw new Error("no such item"); });
const provider = (name, fns) => JSON.stringify(Object.assign({name, plugin_name: "echo"}, fns));
Tarvelin.provider.registerCommunityProvider(
    provider("fixture", {fn_get_page: page, fn_get_item: item, fn_download: download}))
    .then(() => report("registered fixture"), (e) => report(e));
Tarvelin.provider.registerCommunityProvider(
    provider("broken", {fn_get_page: "nope", fn_get_item: thrower, fn_download: download}))
    .then(() => report("registered broken"), (e) => report(e));
Tarvelin.provider.registerCommunityProvider(
    provider("official", {fn_get_page: page, fn_get_item: item, fn_download: download}))
    .then(() => report("registered official"), (e) => report(e));
)js";

// The name "echo" appears in the manifest and again as plugin_name in the script's provider
// registrations. The permissions list has one entry for each group of functions the script uses,
// and each unnamed stream closes at the end of its statement, so the files are complete when this
// returns.
void write_plugin(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const Json manifest = {
      {"name", "echo"},
      {"icon", "icon.png"},
      {"version", "1.0.0"},
      {"description", "fixture"},
      {"author", "tests"},
      {"website", ""},
      {"entry", "main.js"},
      {"api_level", 1},
      {"permissions", {"event", "interconnect", "thirdpartyapp", "native", "provider", "ui"}},
      {"additional_files", Json::array()}};
  std::ofstream(dir / "manifest.json") << manifest.dump();
  std::ofstream(dir / "icon.png") << "PNG";
  std::ofstream(dir / "main.js") << kScript;
}

// The count covers all reports since the program started, not only new ones. The three
// registrations made during set-up are therefore included, and a test that expects two more asks
// for five.
std::vector<std::string> reports(InteractiveRig& rig, std::size_t count) {
  std::vector<std::string> out;
  for (const auto& payload : rig.wait_events("plugin-open-page-with-url", count)) {
    out.push_back(payload.get<std::string>());
  }
  return out;
}

// The script turns each outcome into a "report:" event, which is how the tests learn what happened
// inside the plug-in. A message from the watch goes through the program to the script's listener;
// the script's reply goes back to the watch, and apps_ records it there.
class PluginAndWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in must be in the data folder before the rig starts the program, because SetUp goes
    // on to wait for the reports its script sends.
    write_plugin(home_.path() / "rig" / "data" / "tarvelin" / "plugins" / "echo");
    watch_ = std::make_unique<simwatch::SimWatch>((home_ / "watch.sock").string(),
                                                  simwatch::SocketKind::SeqPacket);
    // The standard services, the authentication and the quick-app part are all installed before
    // the watch starts, so no early request meets a watch that is only partly set up.
    simwatch::serve_standard_watch(*watch_);
    auth_.install(*watch_);
    apps_.install(*watch_);
    std::string error;
    ASSERT_TRUE(watch_->start(&error)) << error;
    rig_ = std::make_unique<InteractiveRig>(home_.path() / "rig");
    // The three registrations have settled once their reports are out.
    ASSERT_EQ(reports(*rig_, 3).size(), 3u);
  }

  // The steps build on each other: the connection, then the hello, then the authentication with
  // the shared key. A failed ASSERT leaves only this helper, so the calling test still continues
  // with its next line.
  void connect() {
    const Json ok = {{"ok", nullptr}};
    ASSERT_EQ(rig_->call("miwear_connect", {{"addr", watch_->address()}, {"name", "Band Sim"}}), ok);
    ASSERT_EQ(rig_->call("miwear_start_hello"), ok);
    ASSERT_EQ(rig_->call("miwear_start_auth", {{"authKey", kAuthKey}}), ok);
  }

  void TearDown() override {
    // The program ends before the watch stops, so it does not lose its connection while still
    // running. This also runs when SetUp failed part of the way, which is why the watch may be
    // null here.
    rig_.reset();
    if (watch_) watch_->stop();
  }

  std::string err_log() const {
    std::ifstream in(home_ / "rig" / "err");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  ::tarvelin::testing::TempDir home_;
  // The watch is declared before auth_ and apps_, so it is destroyed after them. TearDown has
  // stopped it by then.
  std::unique_ptr<simwatch::SimWatch> watch_;
  simwatch::SimAuth auth_{::tarvelin::testing::from_hex(kAuthKey)};
  simwatch::SimQuickApps apps_;
  std::unique_ptr<InteractiveRig> rig_;
};

TEST_F(PluginAndWatch, AnnouncedAppsAreAnsweredAndTheirMessagesAnsweredByThePlugin) {
  connect();
  // One at a time: the receive path handles separately received chunks in tasks of their own.
  ASSERT_TRUE(simwatch::SimQuickApps::announce(*watch_, kTimer, {9}));
  ASSERT_TRUE(apps_.wait_for_answers(1, std::chrono::seconds(10)));
  // This replaces the first fingerprint, {9}, for the same package. Waiting for the first answer
  // fixes the order, so the checks below can rely on {1, 2, 250} being the latest one.
  ASSERT_TRUE(simwatch::SimQuickApps::announce(*watch_, kTimer, kFingerprint));
  ASSERT_TRUE(apps_.wait_for_answers(2, std::chrono::seconds(10)));
  EXPECT_EQ(apps_.identity_answers(), (std::vector<std::string>{kTimer, kTimer}));

  // The listener adds "echo:" to whatever it hears, so "ping" comes back to the watch as
  // "echo:ping".
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, kTimer, kFingerprint, "ping"));
  ASSERT_TRUE(apps_.wait_for_messages(1, std::chrono::seconds(10)));
  // Invalid UTF-8 reaches the listener with the replacement character.
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, kTimer, kFingerprint, "\xFF\x41"));
  ASSERT_TRUE(apps_.wait_for_messages(2, std::chrono::seconds(10)));
  const auto messages = apps_.messages();
  EXPECT_EQ(messages[0].package, kTimer);
  EXPECT_EQ(messages[0].data, "echo:ping");
  // The byte 0xFF is never valid in UTF-8 and becomes the three bytes EF BF BD, while 0x41 stays
  // "A". The expected text is written as two literals because "\xBD" directly followed by "A"
  // would be read as a single, longer hex escape.
  EXPECT_EQ(messages[1].data,
            "echo:\xEF\xBF\xBD"
            "A");
  // The answers go to the app as the watch last announced it.
  EXPECT_EQ(messages[0].fingerprint, kFingerprint);
  EXPECT_EQ(messages[1].fingerprint, kFingerprint);

  // The script treats the text "launch" specially: it calls launchQA and returns before the echo,
  // so this message adds a launch on the watch and no third reply.
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, kTimer, kFingerprint, "launch"));
  // Six is the three registrations, two "sent" reports for the echoes and one "launched".
  const auto r = reports(*rig_, 6);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_THAT(r, ::testing::Contains("report:launched"));
  ASSERT_EQ(apps_.launches().size(), 1u);
  EXPECT_EQ(apps_.launches()[0].package, kTimer);
  EXPECT_EQ(apps_.launches()[0].page, "pages/main");
}

TEST_F(PluginAndWatch, MessagesForUnannouncedOrUnheardAppsAndThrowingListeners) {
  connect();
  // No listener for this one: nothing is called and nothing is logged.
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, "com.example.none", {}, "hello"));
  // The listener reports "throwing" before it throws, so the test can tell that it was called; the
  // error itself shows up only in the log.
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, "com.example.thrower", {}, "hello"));
  // The listener answers, but the watch never announced the app.
  ASSERT_TRUE(simwatch::SimQuickApps::send_message(*watch_, "com.example.ghost", {}, "hello"));
  // Chunks received apart are handled in tasks of their own, so the reports come in any order.
  const auto r = reports(*rig_, 5);
  // Five is the three registrations, the "throwing" report and the rejected send for the ghost
  // app. The app without a listener adds nothing.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_THAT(r, ::testing::Contains("report:AppInfo not found for com.example.ghost"));
  EXPECT_THAT(r, ::testing::Contains("report:throwing"));
  // The ghost's reply was refused inside the program, for lack of a known app, so nothing reached
  // the watch.
  EXPECT_TRUE(apps_.messages().empty());
  // A provider call is a job on the plug-in thread, so it runs after the deliveries have ended.
  EXPECT_EQ(rig_->call("commprov_get_total_items", {{"name", "fixture"}}), (Json{{"ok", 2}}));
  rig_.reset();  // the log is complete once the program has ended
  // Both the general prefix and the script's own text "boom" must be there, so the log tells a
  // maintainer of the plug-in what was thrown.
  const std::string log = err_log();
  EXPECT_THAT(log, HasSubstr("event callback error: "));
  EXPECT_THAT(log, HasSubstr("boom"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("com.example.none")));
}

TEST_F(PluginAndWatch, ThePluginsProviderIsListedAndAnswersTheProviderCommands) {
  // This returns at once with the reports that SetUp already waited for, since the count starts
  // from the beginning of the run.
  const auto r = reports(*rig_, 3);
  EXPECT_THAT(r, ::testing::Contains("report:registered fixture"));
  // "broken" registers successfully although its page function id, "nope", belongs to no function.
  // The id is not checked until a call uses it, as the error further down shows.
  EXPECT_THAT(r, ::testing::Contains("report:registered broken"));
  // The built-in provider's name cannot be taken over: the script's promise is rejected, and the
  // rejection text is what gets reported.
  EXPECT_THAT(r, ::testing::Contains(StartsWith("report:registerCommunityProvider: the provider name")));

  const Json names = rig_->call("commprov_get_providers")["ok"];
  EXPECT_THAT(names, ::testing::Contains("fixture"));
  EXPECT_THAT(names, ::testing::Contains("official"));
  // "official" is still the built-in repository (a plug-in's provider would always be Ready).
  EXPECT_EQ(rig_->call("commprov_get_state", {{"name", "official"}}), (Json{{"ok", "Updating"}}));
  EXPECT_EQ(rig_->call("commprov_get_state", {{"name", "fixture"}}), (Json{{"ok", "Ready"}}));

  const Json page =
      rig_->call("commprov_get_page",
                 {{"name", "fixture"}, {"page", 2}, {"limit", 20}, {"search", Json::object()}})["ok"];
  // The script ignores the page and limit, so page 2 with a limit of 20 still gives both items.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["name"], "Fixture Face");
  // The script puts its received arguments into the description. They arrive as three strings:
  // "2", "20" and the search as JSON text, in which the empty object sent above has been filled
  // out to three null fields.
  EXPECT_EQ(page[0]["description"], R"(["2","20","{\"filter\":null,\"sort\":null,\"device\":null}"])");
  // The total comes from the same script function, called with a single argument. In that case it
  // returns the item count as the string "2", and the command answers the number 2.
  EXPECT_EQ(rig_->call("commprov_get_total_items", {{"name", "fixture"}}), (Json{{"ok", 2}}));

  // The name reaches the script as JSON text, quotes included. The script parses it before
  // building the item, so the name comes back without extra quotes.
  const Json item = rig_->call("commprov_get_item", {{"name", "fixture"}, {"resname", "Fixture Face"}})["ok"];
  EXPECT_EQ(item["item"]["name"], "Fixture Face");
  EXPECT_EQ(item["downloads"]["sim.band.9"]["file_name"], "face.bin");

  const Json downloaded = rig_->call("commprov_download", {{"name", "fixture"},
                                                           {"resname", "Fixture Face"},
                                                           {"device", "sim.band.9"},
                                                           {"progressCb", {{"__channel", 1}}}});
  // The path is built by the script from the name, the device and the length of a third argument,
  // an id. That id parses to a string of 10 characters; comparing only its length leaves its value
  // open.
  EXPECT_EQ(downloaded, (Json{{"ok", "/downloads/Fixture Face/sim.band.9/10"}}));

  EXPECT_EQ(rig_->call("commprov_get_page",
                       {{"name", "broken"}, {"page", 0}, {"limit", 1}, {"search", Json::object()}}),
            (Json{{"error", "function 'nope' not found"}}));
  // An exception in a provider function becomes the command's error, with the prefix "JS error: "
  // and the script's own message, unlike an exception in an event listener, which is only logged.
  const Json thrown = rig_->call("commprov_get_item", {{"name", "broken"}, {"resname", "x"}});
  EXPECT_THAT(thrown["error"].get<std::string>(), StartsWith("JS error: "));
  EXPECT_THAT(thrown["error"].get<std::string>(), HasSubstr("no such item"));
}

}  // namespace
}  // namespace tarvelin::frontapi
