#pragma once
// Records of plug-ins: the manifest of an installed plug-in and of a store entry, and the user-interface
// nodes a plug-in declares for its settings page or a page of its own. Front end and plug-ins get them as
// compact JSON; the manifests are read from "manifest.json" and the store's files, the nodes from a
// plug-in's JSON text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "records/record.hpp"
#include "records/tagged_enum_codec.hpp"

namespace tarvelin {

// The installed manifest and the store's entry have the same fields; only their record names differ.
template <class Kind>
struct BasicPluginManifest {
  std::string name;
  std::string icon;
  std::string version;
  std::string description;
  std::string author;
  std::string website;
  std::string entry;  // file name of the script the plug-in system runs
  std::uint32_t api_level = 0;
  std::vector<std::string> permissions;  // native APIs the plug-in may use
  std::vector<std::string> additional_files;
  friend bool operator==(const BasicPluginManifest&, const BasicPluginManifest&) = default;
};

struct InstalledManifestKind {
  static constexpr std::string_view name = "PluginManifest";
};
struct StoreManifestKind {
  static constexpr std::string_view name = "StorePluginManifest";
};
using PluginManifest = BasicPluginManifest<InstalledManifestKind>;
using StorePluginManifest = BasicPluginManifest<StoreManifestKind>;

struct PluginUIButton {
  bool primary = false;
  std::string text;
  std::string callback_fun_id;  // id under which the plug-in registered the function the front end calls
  friend bool operator==(const PluginUIButton&, const PluginUIButton&) = default;
};

struct PluginUIDropdown {
  std::vector<std::string> options;
  std::string callback_fun_id;
  friend bool operator==(const PluginUIDropdown&, const PluginUIDropdown&) = default;
};

struct PluginUIInput {
  std::string text;
  std::string callback_fun_id;
  friend bool operator==(const PluginUIInput&, const PluginUIInput&) = default;
};

// What a node shows: Text, Button, Dropdown, Input or HtmlDocument, in that order.
struct PluginUINodeContent {
  enum class Kind { kText, kButton, kDropdown, kInput, kHtmlDocument };
  std::variant<std::string, PluginUIButton, PluginUIDropdown, PluginUIInput, std::string> value;

  static PluginUINodeContent text(std::string s) {
    return {decltype(value)(std::in_place_index<0>, std::move(s))};
  }
  static PluginUINodeContent button(PluginUIButton b) {
    return {decltype(value)(std::in_place_index<1>, std::move(b))};
  }
  static PluginUINodeContent dropdown(PluginUIDropdown d) {
    return {decltype(value)(std::in_place_index<2>, std::move(d))};
  }
  static PluginUINodeContent input(PluginUIInput i) {
    return {decltype(value)(std::in_place_index<3>, std::move(i))};
  }
  static PluginUINodeContent html_document(std::string html) {
    return {decltype(value)(std::in_place_index<4>, std::move(html))};
  }
  [[nodiscard]] Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const PluginUINodeContent&, const PluginUINodeContent&) = default;
};

struct PluginUINode {
  std::string node_id;  // identifies the node within its page
  bool visibility = true;
  bool disabled = false;
  PluginUINodeContent content;
  friend bool operator==(const PluginUINode&, const PluginUINode&) = default;
};

template <class Kind>
struct records::Record<BasicPluginManifest<Kind>> {
  using M = BasicPluginManifest<Kind>;
  static constexpr std::string_view name = Kind::name;
  static constexpr auto fields = std::tuple{
      field("name", &M::name),
      field("icon", &M::icon),
      field("version", &M::version),
      field("description", &M::description),
      field("author", &M::author),
      field("website", &M::website),
      field("entry", &M::entry),
      field("api_level", &M::api_level),
      field("permissions", &M::permissions),
      field("additional_files", &M::additional_files, kDefault),
  };
};

template <>
struct records::Record<PluginUIButton> {
  static constexpr std::string_view name = "PluginUIButton";
  static constexpr auto fields = std::tuple{
      field("primary", &PluginUIButton::primary),
      field("text", &PluginUIButton::text),
      field("callback_fun_id", &PluginUIButton::callback_fun_id),
  };
};

template <>
struct records::Record<PluginUIDropdown> {
  static constexpr std::string_view name = "PluginUIDropdown";
  static constexpr auto fields = std::tuple{
      field("options", &PluginUIDropdown::options),
      field("callback_fun_id", &PluginUIDropdown::callback_fun_id),
  };
};

template <>
struct records::Record<PluginUIInput> {
  static constexpr std::string_view name = "PluginUIInput";
  static constexpr auto fields = std::tuple{
      field("text", &PluginUIInput::text),
      field("callback_fun_id", &PluginUIInput::callback_fun_id),
  };
};

template <>
struct records::AdjacentlyTagged<PluginUINodeContent> {
  static constexpr std::string_view name = "PluginUINodeContent";
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "value";
  static constexpr std::array<std::string_view, 5> variants{"Text", "Button", "Dropdown", "Input",
                                                            "HtmlDocument"};
  static constexpr auto value = &PluginUINodeContent::value;
};

template <>
struct records::Record<PluginUINode> {
  static constexpr std::string_view name = "PluginUINode";
  static constexpr auto fields = std::tuple{
      field("node_id", &PluginUINode::node_id),
      field("visibility", &PluginUINode::visibility),
      field("disabled", &PluginUINode::disabled),
      field("content", &PluginUINode::content),
  };
};

}  // namespace tarvelin
