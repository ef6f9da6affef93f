#pragma once
// Records of the community resource providers: what the official repository publishes ("index.csv",
// "devices.json5", "banner.json", the pointer under "resources/", each resource's "manifest.json"), the
// Item every provider hands to the front end and the manifest every provider answers for one resource.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/error.hpp"
#include "records/record.hpp"

namespace tarvelin {

struct Author {
  std::optional<std::string> name;
  std::optional<std::string> author_url;
  friend bool operator==(const Author&, const Author&) = default;
};

// One resource as the front end sees it; every field may be absent.
struct Item {
  std::optional<std::string> name;
  std::optional<std::string> restype;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> preview;  // preview pictures
  std::optional<std::string> icon;
  std::optional<std::string> source_url;
  std::optional<std::vector<Author>> author;
  std::optional<std::string> _bandbbs_ext_supported_device;
  std::optional<std::uint32_t> _bandbbs_ext_resource_id;
  friend bool operator==(const Item&, const Item&) = default;
};

// One downloadable file of a resource for one device.
struct ResDownloadInfoV1 {
  std::string version;
  std::string file_name;
  friend bool operator==(const ResDownloadInfoV1&, const ResDownloadInfoV1&) = default;
};

struct ResourceManifestV1 {
  Item item;
  std::map<std::string, ResDownloadInfoV1> downloads;  // by device, looked up by exact key
  friend bool operator==(const ResourceManifestV1&, const ResourceManifestV1&) = default;
};

// One row of "index.csv".
struct IndexRes {
  std::string name;
  std::string icon;
  std::string cover;
  std::string restype;
  std::string path;  // of the row's ResourceDest under "resources/"
  std::vector<std::string> tags;
  std::vector<std::string> devices;
  friend bool operator==(const IndexRes&, const IndexRes&) = default;
};

// One entry of "devices.json5".
struct DeviceMapItem {
  std::string name;
  std::string codename;
  std::string chip;
  bool fetch = false;
  friend bool operator==(const DeviceMapItem&, const DeviceMapItem&) = default;
};

struct BannerButton {
  std::string text;
  std::string url;
  friend bool operator==(const BannerButton&, const BannerButton&) = default;
};

// One entry of "banner.json".
struct Banner {
  std::string background;
  std::string title;
  std::string description;
  std::string foreground;
  BannerButton button;
  friend bool operator==(const Banner&, const Banner&) = default;
};

// The document under "resources/" + a row's path.
struct ResourceDest {
  std::uint32_t manifest_ver = 0;
  std::string repo_url;  // whose "manifest.json" holds the resource's ResourceManifestV1
  friend bool operator==(const ResourceDest&, const ResourceDest&) = default;
};

template <>
struct records::Record<Author> {
  static constexpr std::string_view name = "Author";
  static constexpr auto fields = std::tuple{
      field("name", &Author::name),
      field("author_url", &Author::author_url),
  };
};

template <>
struct records::Record<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{
      field("name", &Item::name),
      field("restype", &Item::restype),
      field("description", &Item::description),
      field("preview", &Item::preview),
      field("icon", &Item::icon),
      field("source_url", &Item::source_url),
      field("author", &Item::author),
      field("_bandbbs_ext_supported_device", &Item::_bandbbs_ext_supported_device),
      field("_bandbbs_ext_resource_id", &Item::_bandbbs_ext_resource_id),
  };
};

template <>
struct records::Record<ResDownloadInfoV1> {
  static constexpr std::string_view name = "ResDownloadInfoV1";
  static constexpr auto fields = std::tuple{
      field("version", &ResDownloadInfoV1::version),
      field("file_name", &ResDownloadInfoV1::file_name),
  };
};

template <>
struct records::Record<ResourceManifestV1> {
  static constexpr std::string_view name = "ResourceManifestV1";
  static constexpr auto fields = std::tuple{
      field("item", &ResourceManifestV1::item),
      field("downloads", &ResourceManifestV1::downloads),
  };
};

template <>
struct records::Record<IndexRes> {
  static constexpr std::string_view name = "IndexRes";
  static constexpr auto fields = std::tuple{
      field("name", &IndexRes::name),       field("icon", &IndexRes::icon), field("cover", &IndexRes::cover),
      field("restype", &IndexRes::restype), field("path", &IndexRes::path), field("tags", &IndexRes::tags),
      field("devices", &IndexRes::devices),
  };
};

template <>
struct records::Record<DeviceMapItem> {
  static constexpr std::string_view name = "DeviceMapItem";
  static constexpr auto fields = std::tuple{
      field("name", &DeviceMapItem::name),
      field("codename", &DeviceMapItem::codename),
      field("chip", &DeviceMapItem::chip),
      field("fetch", &DeviceMapItem::fetch),
  };
};

template <>
struct records::Record<BannerButton> {
  static constexpr std::string_view name = "BannerButton";
  static constexpr auto fields = std::tuple{
      field("text", &BannerButton::text),
      field("url", &BannerButton::url),
  };
};

template <>
struct records::Record<Banner> {
  static constexpr std::string_view name = "Banner";
  static constexpr auto fields = std::tuple{
      field("background", &Banner::background),   field("title", &Banner::title),
      field("description", &Banner::description), field("foreground", &Banner::foreground),
      field("button", &Banner::button),
  };
};

template <>
struct records::Record<ResourceDest> {
  static constexpr std::string_view name = "ResourceDest";
  static constexpr auto fields = std::tuple{
      field("manifest_ver", &ResourceDest::manifest_ver),
      field("repo_url", &ResourceDest::repo_url),
  };
};

// "index.csv": every row bound by the header's column names; tags and devices are ";"-separated lists.
// A malformed text or a header naming a column twice fails as a whole, a row that does not fit fails
// alone (a header without the devices column fails every row).
Result<std::vector<Result<IndexRes>>> read_index_csv(std::string_view text);

// "devices.json5": a JSON5 array of entries.
Result<std::vector<DeviceMapItem>> read_device_map(std::string_view json5_text);

}  // namespace tarvelin
