/*
 * Runs small scripts on a real plug-in thread and checks what they log, throw, return and store.
 * Most tests add folders, start the rig, and then block on a request or an eval. Log checks made
 * right after such an answer rely on loading being over by then, while output from timers is
 * polled for with wait_until. Where a log capture and a rig are used together, the capture is
 * declared first, so it outlives the thread that writes to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "core/helpers_log_capture.hpp"
#include "plugins/plugin_rig.hpp"
#include "plugins/unpack_zip_fixture.hpp"
#include "pluginsystem/plugin_requests.hpp"

namespace tarvelin {
namespace {

using ::testing::ElementsAre;
using testing::FixturePlugin;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::PluginRig;
using ::testing::UnorderedElementsAre;
using Level = log::Level;

// The log target of console output; logged uses it to leave out lines from the rest of the plug-in
// system.
constexpr const char* kConsole = "app_lib::pluginsystem::console";

std::vector<std::string> names(const std::vector<PluginManifest>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.name);
  return out;
}

// The texts the plug-in `name` logged with console.log, in order.
std::vector<std::string> logged(const LogCapture& log, const std::string& name) {
  std::vector<std::string> out;
  const std::string prefix = "[JS Plugin: " + name + "][LOG]: ";
  for (const auto& l : log.lines()) {
    // rfind with position 0 can match only at the start, so this is a prefix test. Lines of other
    // console methods carry another tag than [LOG] and are skipped.
    if (l.target == kConsole && l.text.rfind(prefix, 0) == 0) out.push_back(l.text.substr(prefix.size()));
  }
  return out;
}

// Polls every 5 ms. The last call after the deadline catches a condition that became true during
// the final sleep.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Only the missing icon keeps a plug-in off the list. A syntax error, an exception and an endless
// loop are logged, and those plug-ins stay listed.
TEST(PluginLoading, LoadsEveryFolderAndKeepsScriptFailuresListed) {
  LogCapture log;
  PluginRig rig;
  rig.add({"good", "console.log(RUNTIME, RUNTIME_VERSION, PLUGIN_NAME, PLUGIN_VERSION, typeof Tarvelin);"});
  // The empty folder name means the folder is called noicon, and the final false leaves out its
  // icon file.
  rig.add({"noicon", "console.log('never');", {}, "", false});
  rig.add({"syntax", "var x = ;"});
  rig.add(
      {"thrower", "setTimeout(() => console.log('timer of a thrower'), 0); throw new TypeError('at top');"});
  // This loop never ends by itself, so the list request below is answered only if the host
  // terminates the script.
  rig.add({"looper", "while (true) {}"});
  // A plain file among the plug-in folders must be passed over.
  std::ofstream(rig.plugin_dir() / "stray.txt") << "not a plug-in";
  rig.start();

  auto list = async::block_on(plugins::request_plugin_list(rig.requests()));
  ASSERT_TRUE(list.ok()) << list.error().full_text();
  // Compared without order, because a directory listing promises none.
  EXPECT_THAT(names(*list), UnorderedElementsAre("good", "syntax", "thrower", "looper"));
  EXPECT_THAT(logged(log, "good"), ElementsAre("Tarvelin 1.0.0 good 1.2.3 object"));
  EXPECT_TRUE(log.has(Level::Error, "Plugin icon read failed", "app_lib::pluginsystem::manager"));
  EXPECT_TRUE(log.has(Level::Error, "Plugin js (at ", "app_lib::pluginsystem::plugin"));
  EXPECT_TRUE(
      log.has(Level::Error, "error: Plugin js eval error: SyntaxError", "app_lib::pluginsystem::manager"));
  EXPECT_TRUE(log.has(Level::Error, "Plugin js eval error: TypeError: at top"));
  // The lambda runs only when the check fails and then prints the whole captured log.
  EXPECT_TRUE(log.has(Level::Error, "Plugin js eval error: JavaScript execution terminated")) << [&] {
    std::string all;
    for (const auto& l : log.lines()) all += l.text + "\n";
    return all;
  }();
  // What the thrower set up before its exception still runs, and the looper stopped only itself.
  EXPECT_TRUE(wait_until([&] { return !logged(log, "thrower").empty(); }));
  // Termination ends the one script run and leaves the context usable for later code.
  EXPECT_EQ(rig.eval("looper", "1 + 1"), "2");
  auto settings = rig.config().read([](const AppConfig& c) { return c.plugin_configs; });
  // Loading creates a settings entry even though the script wrote none, but a plug-in that failed
  // to load gets no entry.
  EXPECT_EQ(settings.count("good"), 1u);
  EXPECT_EQ(settings.count("noicon"), 0u);
}

TEST(PluginLoading, GlobalsAreConstantsAndTheApiObjectStays) {
  PluginRig rig;
  rig.add({"demo", "", {"event"}});
  rig.start();
  // The cases run in turn in one context, so the later ones also show that the assignments and the
  // delete had no effect. Those attempts are ignored silently; an exception would make eval return
  // "threw" and a message. The namespaces of Tarvelin are enumerable, while the functions inside
  // event are not, hence the length 0. The length of a function is its declared parameter count.
  const std::pair<std::string, std::string> cases[] = {
      {"PLUGIN_NAME = 'other'; PLUGIN_NAME", "demo"},
      {"Tarvelin = 1; delete Tarvelin; typeof Tarvelin", "object"},
      {"Object.keys(Tarvelin.event).length", "0"},
      {"Object.keys(Tarvelin).join()",
       "lifecycle,event,network,config,device,ui,native,installer,interconnect,provider,thirdpartyapp,"
       "filesystem"},
      {"[setTimeout.length, clearTimeout.length, setInterval.length, clearInterval.length].join()",
       "2,1,2,1"},
      {"[Tarvelin.event.sendEvent.length, Tarvelin.config.readConfig.length].join()", "2,0"},
      {"Object.keys(globalThis).includes('console')", "false"},
      {"PLUGIN_PATH.endsWith('/plugins/demo')", "true"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(rig.eval("demo", code), expected) << code;
}

TEST(PluginLoading, DisabledPluginIsListedWithoutRunning) {
  LogCapture log;
  PluginRig rig;
  // Must happen before start, since loading is what reads the disabled list.
  rig.config().update([](AppConfig& c) { c.disabled_plugins = {"off"}; });
  rig.add({"off", "console.log('ran');"});
  // With the entry script gone, any attempt to read it would be logged, so the missing log line
  // below proves that it was not opened.
  std::filesystem::remove(rig.plugin_dir() / "off" / "main.js");
  rig.start();
  auto list = async::block_on(plugins::request_plugin_list(rig.requests()));
  ASSERT_TRUE(list.ok());
  EXPECT_THAT(names(*list), ElementsAre("off"));
  auto state = async::block_on(plugins::request_plugin_state("off", rig.requests()));
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->disabled);
  // The rig's icon file holds the three bytes "PNG", which are "UE5H" in Base64.
  EXPECT_EQ(state->icon_b64, "data:image/png;base64,UE5H");
  EXPECT_FALSE(log.mentions("failed to read entry js"));
  // A disabled plug-in still has a context with its globals; only its script is left out.
  EXPECT_EQ(rig.eval("off", "PLUGIN_NAME"), "off");
}

TEST(PluginLoading, LoadFunctionRunsAfterTheScriptAndItsTimersRun) {
  LogCapture log;
  PluginRig rig;
  // Fixes the order of four steps: the script body, then the load function, then the promise
  // reactions it queued, and last the timer it set.
  rig.add({"life",
           "Tarvelin.lifecycle.onLoad(() => { setTimeout(() => console.log('from onLoad timer'), 1);"
           " Promise.resolve().then(() => console.log('reaction')); console.log('onLoad'); });"
           "console.log('script');",
           {"lifecycle"}});
  // A thrown string has no type name, so the log shows just "nope" after the prefix.
  rig.add({"badload", "Tarvelin.lifecycle.onLoad(() => { throw 'nope'; });", {"lifecycle"}});
  rig.start();
  ASSERT_TRUE(async::block_on(plugins::request_is_updated(rig.requests())).ok());
  // The timer fires some time after loading, so the answer to the request above does not guarantee
  // the fourth line.
  EXPECT_TRUE(wait_until([&] { return logged(log, "life").size() == 4; }));
  EXPECT_THAT(logged(log, "life"), ElementsAre("script", "onLoad", "reaction", "from onLoad timer"));
  EXPECT_TRUE(log.has(Level::Error, "Plugin onLoad function error: nope", "app_lib::pluginsystem::plugin"));
}

TEST(PluginConsole, WritesTheLogForms) {
  LogCapture log;
  PluginRig rig;
  rig.add({"demo",
           "console.log('hello'); console.debug('dbg'); console.count(); console.count();"
           "console.timeEnd('never'); console.group('g'); console.log('%s=%d', 'n', 4.7, {a: 1});"
           "console.assert(false, 'why'); console.warn('w'); console.info('i');"});
  rig.start();
  ASSERT_TRUE(async::block_on(plugins::request_is_updated(rig.requests())).ok());
  // Pairs each console call with the level and text it must give. Debug lines are expected at
  // Error level. A count without a label uses "default". In the format case %d cuts 4.7 down to 4,
  // and the argument left without a placeholder is appended as JSON.
  const std::pair<Level, std::string> expected[] = {
      {Level::Info, "[JS Plugin: demo][LOG]: hello"},
      {Level::Error, "[JS Plugin: demo][DEBUG]: dbg"},
      {Level::Info, "[JS Plugin: demo][INFO]: count default: 1"},
      {Level::Info, "[JS Plugin: demo][INFO]: count default: 2"},
      {Level::Warn, "[JS Plugin: demo][WARN]: Timer 'never' doesn't exist"},
      {Level::Info, "[JS Plugin: demo][INFO]: group: g"},
      {Level::Info, "[JS Plugin: demo][LOG]: n=4 {\"a\":1}"},
      {Level::Error, "[JS Plugin: demo][ERROR]: Assertion failed: why"},
      {Level::Warn, "[JS Plugin: demo][WARN]: w"},
      {Level::Info, "[JS Plugin: demo][INFO]: i"},
  };
  for (const auto& [level, text] : expected) EXPECT_TRUE(log.has(level, text, kConsole)) << text;
}

TEST(PluginTimers, FireInOrderAndClearAndRepeat) {
  LogCapture log;
  PluginRig rig;
  // Sets the three ordered timers out of order, so creation order cannot pass for due order. kept
  // is an interval, and clearTimeout must not stop it; it ends itself on its first run. mine
  // clears itself while running, which must do no harm. The last calls pass missing, text and
  // negative ids, which must be ignored.
  rig.add({"t",
           "setTimeout(() => console.log('c30'), 30); setTimeout(() => console.log('a10'), 10);"
           "setTimeout(() => console.log('b20'), 20);"
           "const gone = setTimeout(() => console.log('cleared'), 5); clearTimeout(gone);"
           "let n = 0; const iv = setInterval(() => { console.log('tick ' + (++n)); if (n === 3) "
           "clearInterval(iv); }, 5);"
           "const kept = setInterval(() => { clearInterval(kept); console.log('kept'); }, 40); "
           "clearTimeout(kept);"
           "setTimeout(() => { throw 'quiet'; }, 0);"
           "let mine; mine = setTimeout(() => { clearTimeout(mine); console.log('self'); }, 1);"
           "try { setTimeout('code'); } catch (e) { console.log(typeof e + ' ' + e); }"
           "clearTimeout(); clearTimeout('1'); clearTimeout(-1);"});
  rig.start();
  // Nine lines are due: one for the refused string argument, a10, b20, c30, three ticks, kept and
  // self.
  EXPECT_TRUE(wait_until([&] { return logged(log, "t").size() >= 9; }));
  // Gives unwanted repeats time to show: a fourth tick would come after 5 ms and a second kept
  // after 40 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  auto got = logged(log, "t");
  // Logged by the script itself, before any timer can run. The thrown value is a plain string and
  // not an Error.
  EXPECT_EQ(got.front(), "string 1st arg must be function");
  auto pos = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  EXPECT_LT(pos("a10"), pos("b20"));
  EXPECT_LT(pos("b20"), pos("c30"));
  EXPECT_LT(pos("tick 1"), pos("tick 2"));
  EXPECT_LT(pos("tick 2"), pos("tick 3"));
  EXPECT_EQ(std::count(got.begin(), got.end(), "cleared"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "tick 4"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "kept"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "self"), 1);
  // An exception in a timer callback is dropped without a log line.
  EXPECT_FALSE(log.mentions("quiet"));
}

TEST(PluginTimers, AThousandTimersFireOnTheOneThread) {
  LogCapture log;
  PluginRig rig;
  // The delays run from 0 to 19 ms, so 50 timers share each one. The counter equals 1000 exactly
  // once, so "all" appears a single time, and only if no timer is lost.
  rig.add({"many",
           "let fired = 0; for (let i = 0; i < 1000; i++) setTimeout(() => { if (++fired === 1000) "
           "console.log('all'); }, i % 20);"});
  rig.start();
  EXPECT_TRUE(wait_until([&] { return !logged(log, "many").empty(); }));
  EXPECT_THAT(logged(log, "many"), ElementsAre("all"));
}

TEST(PluginTimers, DisablingStopsIntervalsAtOnce) {
  LogCapture log;
  PluginRig rig;
  rig.add({"iv", "setInterval(() => console.log('tick'), 2);"});
  rig.start();
  EXPECT_TRUE(wait_until([&] { return logged(log, "iv").size() >= 2; }));
  auto disabled = async::block_on(plugins::request_disable("iv", rig.requests()));
  ASSERT_TRUE(disabled.ok());
  EXPECT_TRUE(*disabled);
  // Counted after the disable request was answered, so any later tick would mean that the interval
  // outlived it. The 30 ms wait covers about 15 periods.
  const auto after = logged(log, "iv").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(logged(log, "iv").size(), after);
  auto list = async::block_on(plugins::request_plugin_list(rig.requests()));
  // Disabling stops the plug-in but keeps it in the list.
  EXPECT_THAT(names(*list), ElementsAre("iv"));
}

TEST(PluginPermissions, EveryNamespaceIsGuardedByItsName) {
  PluginRig rig;
  rig.add({"none", ""});
  rig.add({"cfg", "", {"config"}});
  rig.add({"dbg", "", {"debug", "config"}});
  rig.add({"onlydebug", "", {"debug"}});
  rig.add({"upper", "", {"Config"}});
  rig.start();
  // Returns the type of the caught value along with its text, which shows that a refusal is thrown
  // as a plain string.
  const std::string call =
      "(() => { try { return 'ok ' + Tarvelin.config.readConfig(); } catch (e) "
      "{ return typeof e + ' ' + e; } })()";
  const std::string event =
      "(() => { try { Tarvelin.event.sendEvent('x', 1); return 'ok'; } catch (e) "
      "{ return typeof e + ' ' + e; } })()";
  // Permission names are case-sensitive, so "Config" does not open config. The debug permission
  // opens nothing by itself: dbg may use config because it also lists config, but for event it
  // gets the debug message in place of the usual denial.
  const struct {
    const char* plugin;
    std::string code;
    const char* expected;
  } cases[] = {
      {"none", call, "string permission denied: config"},
      {"cfg", call, "ok {}"},
      {"upper", call, "string permission denied: config"},
      {"dbg", call, "ok {}"},
      {"dbg", event, "string debug permission are disabled in release build"},
      {"onlydebug", call, "string debug permission are disabled in release build"},
      {"none", event, "string permission denied: event"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.eval(c.plugin, c.code), c.expected) << c.plugin << ": " << c.code;
}

TEST(PluginApis, EventsReachOnlyTheOwnListeners) {
  LogCapture log;
  PluginRig rig;
  // Both functions are added under the same name, and only "second" is expected in the log: a
  // later listener replaces the earlier one.
  rig.add({"ev",
           "Tarvelin.event.addEventListener('a', () => console.log('first'));"
           "Tarvelin.event.addEventListener('a', (p) => { p.seen = true; console.log('second'); });"
           "Tarvelin.event.addEventListener('boom', () => { throw new Error('listener'); });",
           {"event"}});
  rig.start();
  // The listener runs inside sendEvent and gets the very same object, so its change is visible as
  // soon as the call returns.
  EXPECT_EQ(rig.eval("ev", "const o = {}; Tarvelin.event.sendEvent('a', o); String(o.seen)"), "true");
  EXPECT_THAT(logged(log, "ev"), ElementsAre("second"));
  EXPECT_EQ(rig.eval("ev", "String(Tarvelin.event.sendEvent('nobody', 1))"), "undefined");
  // An exception in a listener is logged and does not reach the sender.
  EXPECT_EQ(rig.eval("ev", "Tarvelin.event.sendEvent('boom', 1); 'returned'"), "returned");
  EXPECT_TRUE(
      log.has(Level::Error, "event callback error: Error: listener", "app_lib::pluginsystem::apis::event"));
  // After the removal the event finds no listener, so the log below still holds just the one
  // "second".
  EXPECT_EQ(rig.eval("ev", "Tarvelin.event.removeEventListener('a'); Tarvelin.event.sendEvent('a', {}); 'x'"),
            "x");
  EXPECT_THAT(logged(log, "ev"), ElementsAre("second"));
  const std::pair<std::string, std::string> errors[] = {
      {"Tarvelin.event.sendEvent('a')", "sendEvent function args invalid"},
      {"Tarvelin.event.addEventListener('a', 1)", "addEventListener function args[1] expected a function"},
      {"Tarvelin.event.removeEventListener()", "removeEventListener requires 1 argument"},
      {"Tarvelin.event.removeEventListener(Symbol('s'))", "TypeError: Cannot convert a symbol to a string"},
  };
  // The catch returns the caught value itself, and eval turns it into text, so strings and Error
  // objects can be compared alike.
  for (const auto& [code, text] : errors) {
    EXPECT_EQ(
        rig.eval("ev", "(() => { try { " + code + "; return 'no throw'; } catch (e) { return e; } })()"),
        text);
  }
}

TEST(PluginApis, ConfigKeepsTextSettingsPerPlugin) {
  PluginRig rig;
  rig.add({"c", "", {"config"}});
  rig.start();
  EXPECT_EQ(rig.eval("c", "Tarvelin.config.readConfig()"), "{}");
  EXPECT_EQ(
      rig.eval("c", "Tarvelin.config.writeConfig(JSON.stringify({a: 'b'})); Tarvelin.config.readConfig()"),
      "{\"a\":\"b\"}");
  // A value that is not text, an object in place of JSON text, trailing characters after valid
  // JSON, and an array. Each must throw a string.
  const char* bad[] = {"'{\"a\": 1}'", "({a: 'b'})", "'{\"a\":\"b\"} x'", "'[]'"};
  for (const char* arg : bad) {
    auto r = rig.eval("c", std::string("(() => { try { Tarvelin.config.writeConfig(") + arg +
                               "); return 'stored'; } catch (e) { return typeof e; } })()");
    EXPECT_EQ(r, "string") << arg;
  }
  // The refused writes leave the earlier settings as they were.
  EXPECT_EQ(rig.eval("c", "Tarvelin.config.readConfig()"), "{\"a\":\"b\"}");
  // Reads the store directly to show that the script's JSON ends up as a map of text to text under
  // the plug-in's name.
  auto stored = rig.config().read([](const AppConfig& c) { return c.plugin_configs.at("c"); });
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"a", "b"}}));
}

TEST(PluginApis, SettingsNodesAndFrontEndEvents) {
  PluginRig rig;
  rig.add({"ui", "", {"ui", "installer"}});
  rig.start();
  const std::string nodes =
      R"([{"node_id":"n1","visibility":false,"disabled":false,"content":{"type":"Text","value":"hi"}}])";
  // Parses the same text in C++, so the nodes stored by the plug-in can be compared as values
  // further down.
  auto text_node = records::read_json<std::vector<PluginUINode>>(nodes);
  ASSERT_TRUE(text_node.ok()) << text_node.error().full_text();
  EXPECT_EQ(rig.eval("ui", "Tarvelin.ui.updatePluginSettingsUI('" + nodes + "'); 'ok'"), "ok");
  EXPECT_EQ(
      rig.eval(
          "ui",
          "(() => { try { Tarvelin.ui.updatePluginSettingsUI('{}'); } catch (e) { return typeof e; } })()"),
      "string");
  auto stored = async::block_on(plugins::request_settings_ui_nodes("ui", rig.requests()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, *text_node);
  EXPECT_EQ(
      rig.eval("ui",
               "Tarvelin.ui.openPageWithUrl(''); Tarvelin.installer.addWatchFaceToQueue('/w.bin'); 'ok'"),
      "ok");
  auto events = rig.shell().events();
  // Three calls succeeded, so three events are expected; the refused '{}' update must not have
  // sent one.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "plugin-update-settings-page");
  // Payloads are JSON, so an empty string appears as two quotation marks.
  EXPECT_EQ(events[0].payload_json, "\"\"");
  EXPECT_EQ(events[1].name, "plugin-open-page-with-url");
  EXPECT_EQ(events[2].name, "plugin-add-watch-face-to-queue");
  EXPECT_EQ(events[2].payload_json, "\"/w.bin\"");
}

TEST(PluginApis, RegisteredFunctionsAnswerTheFrontEnd) {
  PluginRig rig;
  rig.add({"fn", "", {"native"}});
  rig.start();
  // regNativeFun returns the id under which the front end can call the function. The script also
  // keeps it in a global.
  const std::string echo =
      rig.eval("fn", "globalThis.echo = Tarvelin.native.regNativeFun((p) => 'got ' + p); echo");
  const std::string none = rig.eval("fn", "Tarvelin.native.regNativeFun(() => {})");
  const std::string thrower =
      rig.eval("fn", "Tarvelin.native.regNativeFun(() => { throw new RangeError('r'); })");
  // Strict mode shows the real receiver: undefined means that the function is called without one.
  // A non-strict function would see the global object instead.
  const std::string self =
      rig.eval("fn", "Tarvelin.native.regNativeFun(function () { 'use strict'; return typeof this; })");
  // The prefix has 38 characters, which leaves 20 for the part that tells ids apart.
  EXPECT_EQ(echo.size(), 58u);
  EXPECT_EQ(echo.rfind("TarvelinPluginNativeFunctionJSBinding_", 0), 0u);
  EXPECT_NE(echo, none);
  // The request itself succeeds in every case. An unknown plug-in, an unknown id and an exception
  // are all reported as ordinary answer text.
  const struct {
    std::string plugin, id, expected;
  } cases[] = {
      {"fn", echo, "got payload"},
      {"fn", none, "undefined"},
      {"fn", thrower, "RangeError: r"},
      {"fn", self, "undefined"},
      {"fn", "TarvelinPluginNativeFunctionJSBinding_nope", "Target function not found"},
      {"other", echo, "Target plugin not found"},
  };
  for (const auto& c : cases) {
    auto r =
        async::block_on(plugins::request_call_registered_func(c.plugin, c.id, "payload", rig.requests()));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.expected) << c.id;
  }
}

TEST(PluginManagerOps, EnableDisableRemove) {
  LogCapture log;
  PluginRig rig;
  // "b" is entered twice on purpose: enabling it must remove both entries, which the empty list
  // below confirms.
  rig.config().update([](AppConfig& c) { c.disabled_plugins = {"b", "b"}; });
  rig.add({"a", ""});
  rig.add({"b", ""});
  rig.start();
  // Moves a request into block_on and returns its result, which the checks then dereference.
  auto r = [&](auto req) { return async::block_on(std::move(req)); };
  EXPECT_FALSE(*r(plugins::request_is_updated(rig.requests())));
  EXPECT_FALSE(*r(plugins::request_enable("a", rig.requests())));
  // The enable above answered false because "a" was not disabled, yet it still counts as an
  // update.
  EXPECT_TRUE(*r(plugins::request_is_updated(rig.requests())));
  EXPECT_TRUE(*r(plugins::request_enable("b", rig.requests())));
  auto disabled = [&] { return rig.config().read([](const AppConfig& c) { return c.disabled_plugins; }); };
  EXPECT_TRUE(disabled().empty());
  EXPECT_FALSE(*r(plugins::request_disable("ghost", rig.requests())));
  EXPECT_TRUE(*r(plugins::request_disable("a", rig.requests())));
  // Disabling again answers true and adds no second entry, as the list with a single "a" shows.
  EXPECT_TRUE(*r(plugins::request_disable("a", rig.requests())));
  EXPECT_THAT(disabled(), ElementsAre("a"));
  EXPECT_FALSE(*r(plugins::request_remove("ghost", rig.requests())));
  EXPECT_TRUE(log.has(Level::Error, "Plugin ghost not found", "app_lib::pluginsystem::manager"));
  EXPECT_TRUE(*r(plugins::request_remove("b", rig.requests())));
  EXPECT_FALSE(std::filesystem::exists(rig.plugin_dir() / "b"));
  // "a" is disabled by now but still listed; only the removed "b" is gone.
  EXPECT_THAT(names(*r(plugins::request_plugin_list(rig.requests()))), ElementsAre("a"));
}

TEST(PluginManagerOps, InstallUnpacksForTheNextStart) {
  PluginRig rig;
  rig.start();
  // The package lies next to the plug-in folder, not in it.
  const auto package = rig.plugin_dir().parent_path() / "new.abp";
  testing::LibarchiveZip().file("manifest.json", "{}").file("main.js", "1").save(package);
  auto installed = async::block_on(plugins::request_install_abp("new", package.string(), rig.requests()));
  // Two results are nested here: the outer one tells whether the request was answered, the inner
  // one whether the installation worked.
  ASSERT_TRUE(installed.ok());
  EXPECT_TRUE(installed->ok()) << installed->error().full_text();
  EXPECT_TRUE(std::filesystem::exists(rig.plugin_dir() / "new" / "main.js"));
  // The files are already on disk, but the running manager does not load them, so its list stays
  // empty while the updated flag is set.
  EXPECT_TRUE(async::block_on(plugins::request_plugin_list(rig.requests()))->empty());
  EXPECT_TRUE(*async::block_on(plugins::request_is_updated(rig.requests())));

  const auto junk = rig.plugin_dir().parent_path() / "junk.abp";
  std::ofstream(junk) << "not a zip";
  auto failed = async::block_on(plugins::request_install_abp("junk", junk.string(), rig.requests()));
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->ok());
  // This name would lead out of the plug-in folder, so it is refused although the package itself
  // is the one installed above.
  auto refused = async::block_on(plugins::request_install_abp("../out", package.string(), rig.requests()));
  ASSERT_TRUE(refused.ok());
  EXPECT_THAT(refused->error().plain_text(), HasSubstr("Invalid plugin name"));
}

TEST(PluginThread, HandOverFailuresAndOrder) {
  // A cell that was never set stands for a plug-in system that has not been started.
  SetOnce<JobSender> unset("PLUGIN_REQUEST_SENDER");
  auto none = async::block_on(plugins::request_is_updated(unset));
  EXPECT_EQ(none.error().plain_text(), "Plugin system not initialised");

  // A folder that cannot be created kills the thread: later requests cannot be sent.
  LogCapture log;
  testing::TempDir home;
  // "file" is a regular file, so no directory can be created beneath it and the manager's start
  // must fail.
  std::ofstream(home / "file") << "x";
  SetOnce<std::filesystem::path> cell("CONFIG_PATH");
  ConfigStore config(cell);
  auto [tx, rx] = job_channel();
  SetOnce<JobSender> dead("PLUGIN_REQUEST_SENDER");
  dead.set(tx);
  // Joined in the same statement, so the thread has ended before the next request is sent and the
  // reference to config cannot dangle.
  std::thread([dir = (home / "file" / "plugins").string(), rx = std::move(rx), &config]() mutable {
    plugins::plugin_thread_main(dir, std::move(rx), plugins::PluginHost{&config, nullptr, 1000});
  }).join();
  EXPECT_TRUE(log.has(Level::Error, "PluginManager init failed: ", "app_lib::pluginsystem"));
  EXPECT_EQ(async::block_on(plugins::request_is_updated(dead)).error().plain_text(),
            "Plugin thread unexpectedly closed");

  // Jobs from several threads run one at a time in sending order; a job sent from the plug-in thread runs at
  // once.
  PluginRig rig;
  rig.start();
  std::vector<int> order;
  // run waits for each answer before the next job is sent, so order fills up as 0 to 19. The wait
  // also makes it valid to capture order by reference without a lock.
  for (int i = 0; i < 20; ++i) {
    auto r = rig.run([&order, i](plugins::PluginManager&) {
      order.push_back(i);
      return plugins::on_plugin_thread();
    });
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
  }
  EXPECT_EQ(order.size(), 20u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Code on the plug-in thread that needs the manager inside a job gets the same one, nested.
  auto nested = rig.run([](plugins::PluginManager& outer) {
    // Compares addresses, which proves that the nested call gets the same manager object and not a
    // second one. It also has to return instead of waiting for the outer job to finish.
    auto inner = plugins::with_plugin_manager([&](plugins::PluginManager& m) { return &m == &outer; });
    return inner.ok() && *inner;
  });
  ASSERT_TRUE(nested.ok());
  EXPECT_TRUE(*nested);
}

}  // namespace
}  // namespace tarvelin
