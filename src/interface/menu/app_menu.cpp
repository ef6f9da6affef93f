/*
 * Describes the menu bar as plain data, hands it to the shell with a callback, and turns the id of
 * a chosen custom item into an action. The ids in app_menu() link the two ends: on_menu_event
 * treats "website" specially and builds an event name from any other id. Renaming an id therefore
 * also renames the event its listeners wait for.
 */
#include "interface/menu/app_menu.hpp"

#include <utility>

#include "app/events.hpp"
#include "logger/log.hpp"
#include "tools/open_link.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kAppName = "Tarvelin";
constexpr const char* kTarget = "app_lib::interface::macmenu";
// The handler's module as readers of the log know it.
constexpr const char* kSourceFile = "src/interface/macmenu";

MenuItem custom(std::string id, std::string label) {
  return MenuItem{MenuItem::Kind::Custom, std::move(id), std::move(label)};
}

// Predefined items have an empty id; their kind alone identifies them.
MenuItem predefined(MenuItem::Kind kind, std::string label) { return MenuItem{kind, {}, std::move(label)}; }

}  // namespace

std::vector<Submenu> app_menu() {
  using K = MenuItem::Kind;
  return {
      {std::string(kAppName), {custom("switch_device", "切换设备"), predefined(K::Quit, "退出 Tarvelin")}},
      {"编辑",
       {predefined(K::Copy, "复制"), predefined(K::Cut, "剪切"), predefined(K::Paste, "粘贴"),
        predefined(K::SelectAll, "全选"), predefined(K::Undo, "撤销"), predefined(K::Redo, "重做")}},
      {"文件",
       {custom("open_rpk", "选取并安装快应用"), custom("open_wf", "选取并安装表盘"),
        custom("open_fw", "选取并安装固件"), custom("open_abp", "选取并安装 Tarvelin 插件")}},
      {"帮助",
       {custom("website", "访问官方网站"), custom("website_docs", "前往文档页"),
        custom("about", "关于 Tarvelin")}},
  };
}

Result<void> build_app_menu(Shell& shell, std::function<void(std::string)> on_item) {
  return shell.set_menu(app_menu(), std::move(on_item));
}

Result<void> build_app_menu(Shell& shell, MenuSettings settings) {
  // The callback keeps its own settings, so later changes to the caller's object do not reach an
  // installed menu.
  return build_app_menu(shell, [&shell, settings = std::move(settings)](std::string id) {
    on_menu_event(shell, id, settings);
  });
}

void on_menu_event(Shell& shell, const std::string& id, const MenuSettings& settings) {
  if (id == "website") {
    // open_link reports its own failures to its caller only; there is nothing more to do here.
    const UrlOpener open = [&shell](const std::string& url) { return shell.open_url(url); };
    (void)open_link(open, settings.website_url);
    return;
  }
  // "open_rpk" goes out as "menubar_open_rpk". The test above compares the whole id, so
  // "website_docs" also arrives here, as "menubar_website_docs".
  auto r = emit_event(shell, "menubar_" + id, std::string());
  if (!r) {
    TLOG_AT_FILE(log::Level::Error, kTarget, kSourceFile, "菜单事件发送失败: {}", r.error().full_text());
  }
}

}  // namespace tarvelin
