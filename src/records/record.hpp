#pragma once
// The declarative record layer. A record is declared once, as a list of fields, and its compact and pretty
// JSON writers, its JSON value writer and its strict readers (from text and from a parsed value) all come
// from that list:
//
//   struct BannerButton { std::string text; std::string url; };
//   template <> struct records::Record<BannerButton> {
//     static constexpr std::string_view name = "BannerButton";  // "struct BannerButton", "... with 2
//     elements" static constexpr auto fields = std::tuple{
//         records::field("text", &BannerButton::text),                  // required
//         records::field("url", &BannerButton::url, records::kDefault),  // missing -> value of defaults()
//     };
//     static BannerButton defaults() { return {}; }  // optional; T{} when left out
//   };
//
// Writing: an object with every field in declaration order (absent optionals as null).
// Reading: an object (keys in any order, unknown keys skipped, a field key given twice fails, missing
// fields take their default, std::optional fields without one are absent, others fail) or an array
// (elements in declaration order; trailing fields with a default may be left out).

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "lib/error.hpp"
#include "records/codec.hpp"
#include "records/json_error.hpp"
#include "records/json_text_reader.hpp"
#include "records/json_value_reader.hpp"
#include "records/json_writer.hpp"

namespace tarvelin::records {

template <class T>
struct Record;

// kDefault: a missing key (or trailing array element) takes the value of Record<T>::defaults().
// kSecret: the field holds key material; a reader error inside it names the kind of value found but never
// the value itself.
enum FieldFlags : unsigned { kRequired = 0, kDefault = 1, kSecret = 2 };

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  unsigned flags;
  [[nodiscard]] constexpr bool has_default() const { return (flags & kDefault) != 0; }
  [[nodiscard]] constexpr bool secret() const { return (flags & kSecret) != 0; }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, unsigned flags = kRequired) {
  return {key, member, flags};
}

template <class T>
concept DeclaredRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

template <DeclaredRecord T>
T record_defaults() {
  if constexpr (requires { Record<T>::defaults(); }) {
    return Record<T>::defaults();
  } else {
    return T{};
  }
}

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fld) { (f(fld), ...); }, Record<T>::fields);
}

// Calls f(field, index) for each field, stopping at the first failure.
template <class T, class F>
JsonResult<void> for_each_field_until_error(F&& f) {
  JsonResult<void> result;
  std::size_t index = 0;
  std::apply([&](const auto&... fld) { static_cast<void>(((result = f(fld, index++), result.ok()) && ...)); },
             Record<T>::fields);
  return result;
}

template <class T>
int field_index(std::string_view key) {
  int found = -1, index = 0;
  for_each_field<T>([&](const auto& fld) {
    if (found < 0 && fld.key == key) found = index;
    ++index;
  });
  return found;
}

template <class T>
std::string length_text() {
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(field_count<T>) + " elements";
}

// Reads one field's value into out.*fld.member.
template <class F, class T, class Reader>
JsonResult<void> read_field(const F& fld, T& out, Reader& r) {
  using M = std::remove_cvref_t<decltype(out.*fld.member)>;
  auto v = JsonCodec<M>::read(r);
  if (!v.ok()) return fld.secret() ? v.error().without_value() : std::move(v).error();
  out.*fld.member = std::move(v).value();
  return {};
}

template <class T, class Seq>
JsonResult<T> read_record_seq(Seq& seq, const T& defaults) {
  T out = defaults;
  JSON_TRY_VOID(for_each_field_until_error<T>([&](const auto& fld, std::size_t index) -> JsonResult<void> {
    auto read = [&](auto& element) { return read_field(fld, out, element); };
    JSON_TRY_ASSIGN(bool present, seq.next_element(read));
    if (!present && !fld.has_default()) {
      std::string expected = length_text<T>();
      return invalid_length(index, Expected(expected));
    }
    return {};
  }));
  return out;
}

template <class T, class Map>
JsonResult<T> read_record_map(Map& map, const T& defaults) {
  T out = defaults;
  std::array<bool, field_count<T>> seen{};
  for (;;) {
    JSON_TRY_ASSIGN(std::optional<std::string> key, map.next_key());
    if (!key) break;
    int index = field_index<T>(*key);
    if (index < 0) {
      JSON_TRY_VOID(map.skip_value());
      continue;
    }
    if (seen[index]) return duplicate_field(*key);
    seen[index] = true;
    JSON_TRY_VOID(for_each_field_until_error<T>([&](const auto& fld, std::size_t i) -> JsonResult<void> {
      if (i != static_cast<std::size_t>(index)) return {};
      return map.next_value([&](auto& value) { return read_field(fld, out, value); });
    }));
  }
  JSON_TRY_VOID(for_each_field_until_error<T>([&](const auto& fld, std::size_t i) -> JsonResult<void> {
    using M = std::remove_cvref_t<decltype(out.*fld.member)>;
    if (seen[i] || fld.has_default()) return {};
    if constexpr (IsOptional<M>::value) {
      out.*fld.member = std::nullopt;
      return {};
    } else {
      return missing_field(fld.key);
    }
  }));
  return out;
}

}  // namespace detail

// Reads a declared record, taking missing fields from the given defaults.
template <DeclaredRecord T, class Reader>
JsonResult<T> read_record(Reader& r, const T& defaults) {
  static constexpr std::string_view kName = Record<T>::name;
  return r.template deserialize_struct<T>(
      Expected("struct ", kName), [&](auto& seq) { return detail::read_record_seq<T>(seq, defaults); },
      [&](auto& map) { return detail::read_record_map<T>(map, defaults); });
}

template <DeclaredRecord T>
struct JsonCodec<T> {
  template <class Reader>
  static JsonResult<T> read(Reader& r) {
    return read_record<T>(r, record_defaults<T>());
  }
  template <class Writer>
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::for_each_field<T>([&](const auto& fld) {
      using M = std::remove_cvref_t<decltype(v.*fld.member)>;
      w.key(fld.key);
      JsonCodec<M>::write(w, v.*fld.member);
    });
    w.end_object();
  }
};

// Entry points. Errors become library errors whose text is the reader's text.

template <class T>
Result<T> read_json(std::string_view text) {
  JsonTextReader r(text);
  auto v = JsonCodec<T>::read(r);
  if (!v.ok()) return v.error().to_core_error();
  if (auto end = r.end(); !end.ok()) return end.error().to_core_error();
  return std::move(v).value();
}

template <DeclaredRecord T>
Result<T> read_json(std::string_view text, const T& defaults) {
  JsonTextReader r(text);
  auto v = read_record<T>(r, defaults);
  if (!v.ok()) return v.error().to_core_error();
  if (auto end = r.end(); !end.ok()) return end.error().to_core_error();
  return std::move(v).value();
}

template <class T, class Json>
Result<T> read_json_value(const Json& value) {
  JsonValueReader<Json> r(value);
  auto v = JsonCodec<T>::read(r);
  if (!v.ok()) return v.error().to_core_error();
  return std::move(v).value();
}

template <DeclaredRecord T, class Json>
Result<T> read_json_value(const Json& value, const T& defaults) {
  JsonValueReader<Json> r(value);
  auto v = read_record<T>(r, defaults);
  if (!v.ok()) return v.error().to_core_error();
  return std::move(v).value();
}

template <class T>
std::string write_json(const T& value, JsonLayout layout = JsonLayout::kCompact) {
  JsonTextWriter w(layout);
  JsonCodec<T>::write(w, value);
  return w.take();
}

template <class T>
nlohmann::ordered_json to_json_value(const T& value) {
  JsonValueWriter w;
  JsonCodec<T>::write(w, value);
  return w.take();
}

}  // namespace tarvelin::records
