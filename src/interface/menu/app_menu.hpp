#pragma once
// The application menu: global actions that the front end carries out, and the product web site.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Default of the product web site setting.
inline constexpr std::string_view kDefaultWebsiteUrl = "https://github.com/QuorvaneWorks/Tarvelin";

struct MenuSettings {
  std::string website_url = std::string(kDefaultWebsiteUrl);
};

// The menu bar: the application menu, "编辑", "文件", "帮助", in that order.
std::vector<Submenu> app_menu();

// Installs app_menu() through the shell; `on_item` gets the id of each chosen custom item. Fails with the
// shell's error.
Result<void> build_app_menu(Shell& shell, std::function<void(std::string)> on_item);
// As above, with on_menu_event as the handler of the custom items. `shell` must outlive the menu.
Result<void> build_app_menu(Shell& shell, MenuSettings settings = {});

// "website" opens the web site (a failure is reported by open_link and otherwise ignored); every other id is
// sent to the front end as the event "menubar_" + id with the payload "". A failed emit is logged and
// dropped.
void on_menu_event(Shell& shell, const std::string& id, const MenuSettings& settings = {});

}  // namespace tarvelin
