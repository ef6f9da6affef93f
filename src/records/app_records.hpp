#pragma once
// Records of what is installed on the watch: quick apps and watch faces as the front end and plug-ins see
// them. Both are filled from the watch's list replies and come back unchanged when the front end asks for
// an action on one item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record.hpp"

namespace tarvelin {

struct AppInfo {
  std::string package_name;  // identifies the app on the watch
  std::vector<std::uint8_t> fingerprint;
  std::uint32_t version_code = 0;
  bool can_remove = false;
  std::string app_name;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

struct WatchfaceInfo {
  std::string id;  // identifies the watch face on the watch
  std::string name;
  bool is_current = false;
  std::optional<bool> can_remove;
  std::optional<std::uint64_t> version_code;
  std::optional<bool> can_edit;
  std::string background_color;
  std::string background_image;
  std::string style;
  std::vector<std::string> background_image_list;
  friend bool operator==(const WatchfaceInfo&, const WatchfaceInfo&) = default;
};

template <>
struct records::Record<AppInfo> {
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::tuple{
      field("package_name", &AppInfo::package_name), field("fingerprint", &AppInfo::fingerprint),
      field("version_code", &AppInfo::version_code), field("can_remove", &AppInfo::can_remove),
      field("app_name", &AppInfo::app_name),
  };
};

// The three optional fields may be missing from an object but need their element (possibly null) in an
// array.
template <>
struct records::Record<WatchfaceInfo> {
  static constexpr std::string_view name = "WatchfaceInfo";
  static constexpr auto fields = std::tuple{
      field("id", &WatchfaceInfo::id),
      field("name", &WatchfaceInfo::name),
      field("is_current", &WatchfaceInfo::is_current),
      field("can_remove", &WatchfaceInfo::can_remove),
      field("version_code", &WatchfaceInfo::version_code),
      field("can_edit", &WatchfaceInfo::can_edit),
      field("background_color", &WatchfaceInfo::background_color),
      field("background_image", &WatchfaceInfo::background_image),
      field("style", &WatchfaceInfo::style),
      field("background_image_list", &WatchfaceInfo::background_image_list),
  };
};

}  // namespace tarvelin
