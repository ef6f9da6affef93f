/*
 * Builds the application menu on a fake shell and checks what the shell recorded: submenus,
 * emitted events and opened addresses. A chosen custom item normally becomes an event named after
 * its id, while the website item opens an address instead. Failures of the shell are staged to
 * show that a lost event ends up as an error in the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fake_shell.hpp"
#include "core/helpers_log_capture.hpp"
#include "interface/menu/app_menu.hpp"

namespace tarvelin {
namespace {

using K = MenuItem::Kind;

TEST(AppMenu, ItemsTextsAndIdsInOrder) {
  FakeShell shell(AppPaths{});
  ASSERT_TRUE(build_app_menu(shell).ok());
  struct Row {
    std::string submenu;
    K kind;
    std::string id;
    std::string label;
  };
  const std::vector<Row> expected = {
      {"Tarvelin", K::Custom, "switch_device", "切换设备"},
      {"Tarvelin", K::Quit, "", "退出 Tarvelin"},
      {"编辑", K::Copy, "", "复制"},
      {"编辑", K::Cut, "", "剪切"},
      {"编辑", K::Paste, "", "粘贴"},
      {"编辑", K::SelectAll, "", "全选"},
      {"编辑", K::Undo, "", "撤销"},
      {"编辑", K::Redo, "", "重做"},
      {"文件", K::Custom, "open_rpk", "选取并安装快应用"},
      {"文件", K::Custom, "open_wf", "选取并安装表盘"},
      {"文件", K::Custom, "open_fw", "选取并安装固件"},
      {"文件", K::Custom, "open_abp", "选取并安装 Tarvelin 插件"},
      {"帮助", K::Custom, "website", "访问官方网站"},
      {"帮助", K::Custom, "website_docs", "前往文档页"},
      {"帮助", K::Custom, "about", "关于 Tarvelin"},
  };
  // The submenus are flattened into rows for comparison in order. Titles are collected separately,
  // because a submenu without items would leave no row behind.
  std::vector<Row> got;
  std::vector<std::string> titles;
  for (const auto& sub : shell.menu()) {
    titles.push_back(sub.title);
    for (const auto& item : sub.items) got.push_back({sub.title, item.kind, item.id, item.label});
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Tarvelin", "编辑", "文件", "帮助"}));
  // Equal sizes must be certain before the loop indexes both lists.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].submenu, expected[i].submenu) << i;
    EXPECT_EQ(got[i].kind, expected[i].kind) << i;
    EXPECT_EQ(got[i].id, expected[i].id) << i;
    EXPECT_EQ(got[i].label, expected[i].label) << i;
  }
}

// The event name is the id with menubar_ in front, so about arrives as menubar_about. The payload
// is JSON for an empty string, that is two quote characters and not zero bytes. The website item
// is left out here because it sends no event.
TEST(AppMenu, CustomItemsBecomeMenubarEventsWithAnEmptyText) {
  FakeShell shell(AppPaths{});
  ASSERT_TRUE(build_app_menu(shell).ok());
  for (const char* id :
       {"switch_device", "open_rpk", "open_wf", "open_fw", "open_abp", "website_docs", "about"}) {
    shell.choose_menu_item(id);
  }
  std::vector<std::string> names;
  for (const auto& e : shell.events()) {
    names.push_back(e.name);
    EXPECT_EQ(e.payload_json, "\"\"") << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"menubar_switch_device", "menubar_open_rpk", "menubar_open_wf",
                                             "menubar_open_fw", "menubar_open_abp", "menubar_website_docs",
                                             "menubar_about"}));
  EXPECT_TRUE(shell.opened().empty());
}

TEST(AppMenu, WebsiteOpensTheConfiguredAddressAndSendsNoEvent) {
  FakeShell shell(AppPaths{});
  ASSERT_TRUE(build_app_menu(shell).ok());
  shell.choose_menu_item("website");
  EXPECT_EQ(shell.opened(), std::vector<std::string>{std::string(kDefaultWebsiteUrl)});

  FakeShell other(AppPaths{});
  ASSERT_TRUE(build_app_menu(other, MenuSettings{"https://example.org/site"}).ok());
  // The attempt is recorded even though opening fails, and the failure must not turn into an event
  // either.
  other.fail_open("no browser");
  other.choose_menu_item("website");
  EXPECT_EQ(other.opened(), std::vector<std::string>{"https://example.org/site"});
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(other.events().empty());
}

// The handler is called directly, without building a menu, so the only record captured is the one
// about the failed event.
TEST(AppMenu, FailedEmitIsLoggedAndDropped) {
  testing::LogCapture log;
  FakeShell shell(AppPaths{});
  shell.fail_delivery("web view gone");
  on_menu_event(shell, "about");
  ASSERT_EQ(log.lines().size(), 1u);
  const auto line = log.lines()[0];
  EXPECT_EQ(line.level, log::Level::Error);
  EXPECT_EQ(line.text, "菜单事件发送失败: web view gone");
  EXPECT_EQ(line.target, "app_lib::interface::macmenu");
  EXPECT_EQ(line.file, "src/interface/macmenu");
  // An id that makes no valid event name fails the same way.
  on_menu_event(shell, "bad id");
  // Delivery is still set to fail here, yet the message names the event name, so the name is
  // checked before delivery is tried. The space in the id is what makes it invalid.
  EXPECT_TRUE(log.has(log::Level::Error, "菜单事件发送失败: invalid event name"));
}

}  // namespace
}  // namespace tarvelin
