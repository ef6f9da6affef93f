/*
 * Plain structs hold the decoded answers, and a records::Record specialization for each one pairs
 * the JSON keys with the members they belong to. The list, search and detail responses are the
 * roots. All three carry ForumResource, which in turn nests the category, the user and an optional
 * list of files. A member and its field entry belong together: a member without an entry is not
 * part of the record's field list.
 */
#pragma once
// Records of the BandBBS forum's resource API: the list page, the search page and the detail answer. Only
// read. A resource carries the members the community provider uses; the forum's other members are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record.hpp"

namespace tarvelin {

// Each counter starts at 0, so a response built without pagination data reads as page 0 of 0, with
// no resources shown.
struct ForumPagination {
  std::uint32_t current_page = 0;
  std::uint32_t last_page = 0;
  std::uint32_t per_page = 0;
  std::uint32_t shown = 0;
  std::uint32_t total = 0;
};

struct ForumCategory {
  std::uint32_t resource_category_id = 0;
  std::string title;  // names the device a resource is made for
};

struct ForumUser {
  std::string username;
  std::uint32_t user_id = 0;
  std::string view_url;
};

struct ForumCurrentFile {
  std::uint32_t id = 0;
  std::string filename;
  // Held in 64 bits because a 32-bit count would end at 4294967295, just under 4 GiB.
  std::uint64_t size = 0;
  std::string download_url;
};

// The optional members can tell "no value" from an empty one. The plain strings cannot: an empty
// title looks the same whether it was set to "" or never set.
struct ForumResource {
  std::uint32_t resource_id = 0;
  std::string title;
  std::optional<std::string> version;
  std::optional<std::string> icon_url;
  std::string resource_type;
  std::string prefix;  // "小程序" or "表盘" for what the program can install
  ForumCategory Category;
  ForumUser User;
  bool can_download = false;
  std::optional<std::string> view_url;
  // Without a value no file list is held at all, which differs from a list that is present with
  // zero files; test the optional before walking the vector.
  std::optional<std::vector<ForumCurrentFile>> current_files;
};

struct ResourceApiResponse {
  std::vector<ForumResource> resources;
  ForumPagination pagination;
};

struct ResourceSearchApiResponse {
  std::string keywords;
  std::uint64_t search_id = 0;
  std::vector<ForumResource> results;
  ForumPagination pagination;
};

struct ResourceDetailApiResponse {
  ForumResource resource;
};

// These specializations sit beside the structs because C++ needs a specialization declared before
// the first use that would instantiate the template for that type.
template <>
struct records::Record<ForumPagination> {
  static constexpr std::string_view name = "Pagination";
  static constexpr auto fields = std::tuple{
      field("current_page", &ForumPagination::current_page),
      field("last_page", &ForumPagination::last_page),
      field("per_page", &ForumPagination::per_page),
      field("shown", &ForumPagination::shown),
      field("total", &ForumPagination::total),
  };
};

template <>
struct records::Record<ForumCategory> {
  static constexpr std::string_view name = "Category";
  static constexpr auto fields = std::tuple{
      field("resource_category_id", &ForumCategory::resource_category_id),
      field("title", &ForumCategory::title),
  };
};

template <>
struct records::Record<ForumUser> {
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::tuple{
      field("username", &ForumUser::username),
      field("user_id", &ForumUser::user_id),
      field("view_url", &ForumUser::view_url),
  };
};

template <>
struct records::Record<ForumCurrentFile> {
  static constexpr std::string_view name = "CurrentFile";
  static constexpr auto fields = std::tuple{
      field("id", &ForumCurrentFile::id),
      field("filename", &ForumCurrentFile::filename),
      field("size", &ForumCurrentFile::size),
      field("download_url", &ForumCurrentFile::download_url),
  };
};

// Here prefix is the one entry marked kDefault, and the optional members carry no mark. "Category"
// and "User" are spelled with a capital, unlike the other keys, and the strings must keep that
// spelling whatever the members are called.
template <>
struct records::Record<ForumResource> {
  static constexpr std::string_view name = "Resource";
  static constexpr auto fields = std::tuple{
      field("resource_id", &ForumResource::resource_id),
      field("title", &ForumResource::title),
      field("version", &ForumResource::version),
      field("icon_url", &ForumResource::icon_url),
      field("resource_type", &ForumResource::resource_type),
      field("prefix", &ForumResource::prefix, kDefault),
      field("Category", &ForumResource::Category),
      field("User", &ForumResource::User),
      field("can_download", &ForumResource::can_download),
      field("view_url", &ForumResource::view_url),
      field("current_files", &ForumResource::current_files),
  };
};

// Both entries are marked kDefault, as are all four of the search response, while the detail
// response's single resource is not.
template <>
struct records::Record<ResourceApiResponse> {
  static constexpr std::string_view name = "ResourceApiResponse";
  static constexpr auto fields = std::tuple{
      field("resources", &ResourceApiResponse::resources, kDefault),
      field("pagination", &ResourceApiResponse::pagination, kDefault),
  };
};

template <>
struct records::Record<ResourceSearchApiResponse> {
  static constexpr std::string_view name = "ResourceSearchApiResponse";
  static constexpr auto fields = std::tuple{
      field("keywords", &ResourceSearchApiResponse::keywords, kDefault),
      field("search_id", &ResourceSearchApiResponse::search_id, kDefault),
      field("results", &ResourceSearchApiResponse::results, kDefault),
      field("pagination", &ResourceSearchApiResponse::pagination, kDefault),
  };
};

template <>
struct records::Record<ResourceDetailApiResponse> {
  static constexpr std::string_view name = "ResourceDetailApiResponse";
  static constexpr auto fields = std::tuple{field("resource", &ResourceDetailApiResponse::resource)};
};

}  // namespace tarvelin
