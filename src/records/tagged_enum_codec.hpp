#pragma once
// Codec of enums whose variants carry a value, written with an adjacent tag: the variant's name under one
// key and its value under another, {"type":"Text","value":"hi"}. Declare the enum's std::variant member
// and its variant names, in the order of the variant's alternatives:
//
//   template <> struct records::AdjacentlyTagged<PluginUINodeContent> {
//     static constexpr std::string_view name = "PluginUINodeContent";
//     static constexpr std::string_view tag = "type";
//     static constexpr std::string_view content = "value";
//     static constexpr std::array<std::string_view, 5> variants{"Text", "Button", ...};
//     static constexpr auto value = &PluginUINodeContent::value;
//   };
//
// Writing: an object with the tag, then the content.
// Reading an object: tag and content in either order, other keys skipped; the tag is "NAME" or
// {"NAME": null}; a missing tag or content fails naming it, and so does either one given twice. A content
// that comes before its tag is held as a parsed value until the tag says how to read it.
// Reading an array: the name as a string, then the value.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/codec.hpp"
#include "records/json_error.hpp"
#include "records/json_value_reader.hpp"

namespace tarvelin::records {

template <class E>
struct AdjacentlyTagged;

namespace detail {

template <class E>
using TaggedVariant = std::remove_cvref_t<decltype(std::declval<E&>().*AdjacentlyTagged<E>::value)>;

template <class E>
JsonResult<std::size_t> tagged_variant_index(std::string_view name) {
  const auto& names = AdjacentlyTagged<E>::variants;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return unknown_variant(name, names);
}

template <class E, std::size_t I, class Reader>
JsonResult<E> read_tagged_alternative(Reader& r) {
  using Variant = TaggedVariant<E>;
  using Alt = std::variant_alternative_t<I, Variant>;
  JSON_TRY_ASSIGN(Alt v, JsonCodec<Alt>::read(r));
  E out{};
  out.*AdjacentlyTagged<E>::value = Variant(std::in_place_index<I>, std::move(v));
  return out;
}

template <class E, class Reader, std::size_t... I>
JsonResult<E> read_tagged_value(std::size_t index, Reader& r, std::index_sequence<I...>) {
  std::optional<JsonResult<E>> out;
  static_cast<void>(((I == index ? (out.emplace(read_tagged_alternative<E, I>(r)), true) : false) || ...));
  return std::move(*out);
}

// Reads the value of the variant at index into a new E.
template <class E, class Reader>
JsonResult<E> read_tagged_value(std::size_t index, Reader& r) {
  return read_tagged_value<E>(index, r, std::make_index_sequence<std::variant_size_v<TaggedVariant<E>>>{});
}

enum class TagKey { kTag, kContent };

// The next key that is the tag or the content; other keys are skipped with their values.
template <class E, class Map>
JsonResult<std::optional<TagKey>> next_tag_key(Map& map) {
  for (;;) {
    JSON_TRY_ASSIGN(std::optional<std::string> key, map.next_key());
    if (!key) return std::optional<TagKey>();
    if (*key == AdjacentlyTagged<E>::tag) return std::optional<TagKey>(TagKey::kTag);
    if (*key == AdjacentlyTagged<E>::content) return std::optional<TagKey>(TagKey::kContent);
    JSON_TRY_VOID(map.skip_value());
  }
}

template <class E, class Map>
JsonResult<void> no_more_tag_keys(Map& map) {
  JSON_TRY_ASSIGN(std::optional<TagKey> key, next_tag_key<E>(map));
  if (!key) return {};
  return duplicate_field(*key == TagKey::kTag ? AdjacentlyTagged<E>::tag : AdjacentlyTagged<E>::content);
}

template <class E, class Map>
JsonResult<std::size_t> read_tag_value(Map& map) {
  std::size_t index = 0;
  JSON_TRY_VOID(map.next_value([&](auto& r) -> JsonResult<void> {
    JSON_TRY_ASSIGN(index, r.template deserialize_unit_enum<std::size_t>(
                               [](std::string_view name) { return tagged_variant_index<E>(name); }));
    return {};
  }));
  return index;
}

template <class E, class Map>
JsonResult<E> read_tag_then_content(Map& map) {
  using T = AdjacentlyTagged<E>;
  JSON_TRY_ASSIGN(std::size_t index, read_tag_value<E>(map));
  JSON_TRY_ASSIGN(std::optional<TagKey> second, next_tag_key<E>(map));
  if (!second) return missing_field(T::content);
  if (*second == TagKey::kTag) return duplicate_field(T::tag);
  E out{};
  JSON_TRY_VOID(map.next_value([&](auto& r) -> JsonResult<void> {
    JSON_TRY_ASSIGN(out, read_tagged_value<E>(index, r));
    return {};
  }));
  JSON_TRY_VOID(no_more_tag_keys<E>(map));
  return out;
}

template <class E, class Map>
JsonResult<E> read_content_then_tag(Map& map) {
  using T = AdjacentlyTagged<E>;
  nlohmann::ordered_json held;
  JSON_TRY_VOID(map.next_value([&](auto& r) -> JsonResult<void> {
    JSON_TRY_ASSIGN(held, r.deserialize_any());
    return {};
  }));
  JSON_TRY_ASSIGN(std::optional<TagKey> second, next_tag_key<E>(map));
  if (!second) return missing_field(T::tag);
  if (*second == TagKey::kContent) return duplicate_field(T::content);
  JSON_TRY_ASSIGN(std::size_t index, read_tag_value<E>(map));
  JsonValueReader<nlohmann::ordered_json> content(held);
  JSON_TRY_ASSIGN(E out, read_tagged_value<E>(index, content));
  JSON_TRY_VOID(no_more_tag_keys<E>(map));
  return out;
}

template <class E, class Map>
JsonResult<E> read_tagged_map(Map& map) {
  JSON_TRY_ASSIGN(std::optional<TagKey> first, next_tag_key<E>(map));
  if (!first) return missing_field(AdjacentlyTagged<E>::tag);
  if (*first == TagKey::kTag) return read_tag_then_content<E>(map);
  return read_content_then_tag<E>(map);
}

template <class E>
constexpr Expected tagged_expected() {
  return Expected("adjacently tagged enum ", AdjacentlyTagged<E>::name);
}

template <class E, class Seq>
JsonResult<E> read_tagged_seq(Seq& seq) {
  std::size_t index = 0;
  JSON_TRY_ASSIGN(bool has_tag, seq.next_element([&](auto& r) -> JsonResult<void> {
    JSON_TRY_ASSIGN(
        index, r.template deserialize_str<std::size_t>(
                   "variant identifier", [](std::string name) { return tagged_variant_index<E>(name); }));
    return {};
  }));
  if (!has_tag) return invalid_length(0, tagged_expected<E>());
  E out{};
  JSON_TRY_ASSIGN(bool has_value, seq.next_element([&](auto& r) -> JsonResult<void> {
    JSON_TRY_ASSIGN(out, read_tagged_value<E>(index, r));
    return {};
  }));
  if (!has_value) return invalid_length(1, tagged_expected<E>());
  return out;
}

}  // namespace detail

template <class E>
requires requires { AdjacentlyTagged<E>::variants; }
struct JsonCodec<E> {
  template <class Reader>
  static JsonResult<E> read(Reader& r) {
    return r.template deserialize_struct<E>(
        detail::tagged_expected<E>(), [](auto& seq) { return detail::read_tagged_seq<E>(seq); },
        [](auto& map) { return detail::read_tagged_map<E>(map); });
  }
  template <class Writer>
  static void write(Writer& w, const E& v) {
    using T = AdjacentlyTagged<E>;
    const auto& variant = v.*T::value;
    w.begin_object();
    w.key(T::tag);
    w.string_value(T::variants.at(variant.index()));
    w.key(T::content);
    std::visit([&](const auto& alt) { JsonCodec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); },
               variant);
    w.end_object();
  }
};

}  // namespace tarvelin::records
