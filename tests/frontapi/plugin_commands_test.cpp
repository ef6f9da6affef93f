/*
 * Runs the plugsys commands against a started plug-in rig and, in the last test, against a request
 * sender that was never set. The fixture adds one scripted plug-in, starts the rig and builds a
 * dispatcher whose context points into it; each call then sends JSON arguments and returns the
 * first answer as text. The script registers a function and puts its id into a settings node, so a
 * test reads the id from the nodes and hands it back to call the function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontapi/answer_log.hpp"
#include "frontapi/command_table.hpp"
#include "frontapi/dispatcher.hpp"
#include "plugins/plugin_rig.hpp"
#include "plugins/unpack_zip_fixture.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class PluginCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function's id exists only once the script has run, so the script itself builds the node
    // JSON around it. The function returns its payload with "!" added, which makes its answer easy
    // to tell from the input.
    rig_.add({"demo",
              "const echo = Tarvelin.native.regNativeFun((p) => { Tarvelin.event.sendEvent('x', p); return p "
              "+ '!'; });"
              "Tarvelin.event.addEventListener('x', (p) => console.log('event ' + p));"
              "Tarvelin.ui.updatePluginSettingsUI(JSON.stringify([{node_id: 'b', visibility: true, disabled: "
              "false,"
              " content: {type: 'Button', value: {primary: true, text: 'Go', callback_fun_id: echo}}}]));",
              {"native", "event", "ui"}});
    rig_.start();
    // The context keeps pointers into rig_, which is declared before the dispatcher and so is
    // destroyed after it.
    dispatcher_ = Dispatcher::create(
        command_table(),
        CommandContext{.config = &rig_.config(), .channels = nullptr, .plugin_requests = &rig_.requests()});
  }

  std::string call(const std::string& command, const Json& args = Json::object()) {
    testing::AnswerLog log;
    dispatcher_->dispatch(command, args.dump(), log.responder());
    // The fixed text makes a command that is never answered fail its comparison after ten seconds
    // instead of blocking the test.
    if (!log.wait_for(1, std::chrono::seconds(10))) return "no answer";
    return log.texts().front();
  }

  ::tarvelin::testing::PluginRig rig_;
  std::shared_ptr<const Dispatcher> dispatcher_;
};

TEST_F(PluginCommands, ListStateAndSettingsNodes) {
  // Dropping three characters removes the "ok " prefix and leaves the JSON. An error answer would
  // not parse and would fail the test by throwing.
  Json list = Json::parse(call("plugsys_get_list").substr(3));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "demo");
  EXPECT_EQ(call("plugsys_get_state", {{"name", "demo"}}),
            R"(ok {"disabled":false,"icon_b64":"data:image/png;base64,UE5H"})");
  // An unknown plug-in is not an error: it reads as disabled, with an empty icon and, below, no
  // nodes.
  EXPECT_EQ(call("plugsys_get_state", {{"name", "nobody"}}), R"(ok {"disabled":true,"icon_b64":""})");
  EXPECT_EQ(call("plugsys_get_settings_ui_nodes", {{"name", "nobody"}}), "ok []");
  Json nodes = Json::parse(call("plugsys_get_settings_ui_nodes", {{"name", "demo"}}).substr(3));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["content"]["type"], "Button");
  EXPECT_EQ(rig_.shell().events().front().name, "plugin-update-settings-page");
}

TEST_F(PluginCommands, CallsARegisteredFunctionByTheIdOfItsNode) {
  Json nodes = Json::parse(call("plugsys_get_settings_ui_nodes", {{"name", "demo"}}).substr(3));
  const std::string id = nodes[0]["content"]["value"]["callback_fun_id"];
  EXPECT_EQ(call("plugsys_call_registered_func", {{"name", "demo"}, {"funcId", id}, {"payload", "hi"}}),
            "ok \"hi!\"");
  // An unknown function id also answers under "ok", with the problem as the returned text, so a
  // caller cannot rely on the prefix to detect it.
  EXPECT_EQ(call("plugsys_call_registered_func", {{"name", "demo"}, {"funcId", "x"}, {"payload", ""}}),
            "ok \"Target function not found\"");
  EXPECT_EQ(call("plugsys_disable", {{"name", "demo"}}), "ok true");
  // The same id worked before the disabling. Now the function and the settings nodes are gone,
  // while the plug-in can still be asked for its state.
  EXPECT_EQ(call("plugsys_call_registered_func", {{"name", "demo"}, {"funcId", id}, {"payload", "hi"}}),
            "ok \"Target function not found\"");
  EXPECT_EQ(call("plugsys_get_settings_ui_nodes", {{"name", "demo"}}), "ok []");
  const std::string state = call("plugsys_get_state", {{"name", "demo"}});
  EXPECT_THAT(state, StartsWith(R"(ok {"disabled":true,)"));
  EXPECT_EQ(call("plugsys_is_updated"), "ok true");
}

TEST_F(PluginCommands, InstallEnableRemove) {
  const auto package = rig_.plugin_dir().parent_path() / "pkg.abp";
  ::tarvelin::testing::LibarchiveZip().file("manifest.json", "{}").save(package);
  EXPECT_EQ(call("plugsys_install_abp", {{"name", "pkg"}, {"path", package.string()}}), "ok null");
  const std::string refused = call("plugsys_install_abp", {{"name", ".."}, {"path", package.string()}});
  EXPECT_THAT(refused, HasSubstr("error Invalid plugin name"));
  const std::string missing = call("plugsys_install_abp", {{"name", "pkg"}, {"path", "/nonexistent.abp"}});
  EXPECT_THAT(missing, StartsWith("error "));
  // "demo" is already enabled after the start, and enabling it again answers false rather than an
  // error.
  EXPECT_EQ(call("plugsys_enable", {{"name", "demo"}}), "ok false");
  EXPECT_EQ(call("plugsys_remove", {{"name", "demo"}}), "ok true");
  // The list is empty although "pkg" was installed above, so in this test an installed package
  // does not appear in the list.
  EXPECT_EQ(call("plugsys_get_list"), "ok []");
}

TEST(PluginCommandsWithoutThread, FallBackAsTheirTableSays) {
  // The sender is deliberately left unset, and it is declared before the dispatcher because the
  // context points to it.
  SetOnce<JobSender> unset("PLUGIN_REQUEST_SENDER");
  auto dispatcher =
      Dispatcher::create(command_table(), CommandContext{.channels = nullptr, .plugin_requests = &unset});
  auto call = [&](const std::string& command, const Json& args) {
    testing::AnswerLog log;
    dispatcher->dispatch(command, args.dump(), log.responder());
    return log.wait_for(1) ? log.texts().front() : "no answer";
  };
  // The fallbacks differ by command: some answer a harmless empty value or false, two answer an
  // error, and the function call puts the message inside an "ok" text.
  const std::pair<std::string, std::string> cases[] = {
      {"plugsys_get_list", "ok []"},
      {"plugsys_get_state", R"(ok {"disabled":true,"icon_b64":""})"},
      {"plugsys_is_updated", "error Plugin system not initialised"},
      {"plugsys_install_abp", "error Plugin system not initialised"},
      {"plugsys_enable", "ok false"},
      {"plugsys_disable", "ok false"},
      {"plugsys_remove", "ok false"},
      {"plugsys_get_settings_ui_nodes", "ok []"},
      {"plugsys_call_registered_func", "ok \"Plugin system not initialised\""},
  };
  // One object carries the keys for all the commands, which works because keys a command does not
  // use are not refused.
  const Json args = {{"name", "x"}, {"path", "/p.abp"}, {"funcId", "f"}, {"payload", ""}};
  for (const auto& [command, expected] : cases) EXPECT_EQ(call(command, args), expected) << command;
}

}  // namespace
}  // namespace tarvelin::frontapi
