#pragma once
// JSON codecs of the field types the records use. A codec is a specialisation of JsonCodec<T> with
//   template <class Reader> static JsonResult<T> read(Reader& r);   // Reader: JsonTextReader or
//   JsonValueReader template <class Writer> static void write(Writer& w, const T& v);  // Writer:
//   JsonTextWriter or JsonValueWriter
// Types of a record's own are given a codec by declaring them (record.hpp, UnitEnum below) or, for other
// shapes, by specialising JsonCodec directly with the readers' and writers' public calls.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "records/json_error.hpp"
#include "records/json_number_value.hpp"
#include "records/json_writer.hpp"
#include "records/uuid.hpp"

namespace tarvelin::records {

template <class T>
struct JsonCodec;

template <class T>
concept HasJsonCodec = requires {
  sizeof(JsonCodec<T>);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct JsonCodec<std::string> {
  template <class Reader>
  static JsonResult<std::string> read(Reader& r) {
    return r.template deserialize_str<std::string>(
        "a string", [](std::string s) -> JsonResult<std::string> { return s; });
  }
  template <class Writer>
  static void write(Writer& w, const std::string& v) {
    w.string_value(v);
  }
};

template <>
struct JsonCodec<bool> {
  template <class Reader>
  static JsonResult<bool> read(Reader& r) {
    return r.deserialize_bool();
  }
  template <class Writer>
  static void write(Writer& w, bool v) {
    w.bool_value(v);
  }
};

// u8, u16, u32, u64, i8, i16, i32, i64.
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool> &&
         !std::is_same_v<Int, char>) struct JsonCodec<Int> {
  template <class Reader>
  static JsonResult<Int> read(Reader& r) {
    return r.template deserialize_number<Int>(integer_type_name<Int>(), number_to_integer<Int>);
  }
  template <class Writer>
  static void write(Writer& w, Int v) {
    if constexpr (std::is_signed_v<Int>) {
      w.int_value(v);
    } else {
      w.uint_value(v);
    }
  }
};

template <>
struct JsonCodec<float> {
  template <class Reader>
  static JsonResult<float> read(Reader& r) {
    return r.template deserialize_number<float>("f32", number_to_float<float>);
  }
  template <class Writer>
  static void write(Writer& w, float v) {
    w.f32_value(v);
  }
};

template <>
struct JsonCodec<double> {
  template <class Reader>
  static JsonResult<double> read(Reader& r) {
    return r.template deserialize_number<double>("f64", number_to_float<double>);
  }
  template <class Writer>
  static void write(Writer& w, double v) {
    w.f64_value(v);
  }
};

// null is absent; anything else is read as T.
template <class T>
struct JsonCodec<std::optional<T>> {
  template <class Reader>
  static JsonResult<std::optional<T>> read(Reader& r) {
    return r.template deserialize_option<T>([](Reader& inner) { return JsonCodec<T>::read(inner); });
  }
  template <class Writer>
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      JsonCodec<T>::write(w, *v);
    } else {
      w.null_value();
    }
  }
};

// A list is an array; a byte vector (std::vector<std::uint8_t>) is an array of numbers 0..255.
template <class T>
struct JsonCodec<std::vector<T>> {
  template <class Reader>
  static JsonResult<std::vector<T>> read(Reader& r) {
    return r.template deserialize_seq<std::vector<T>>(
        "a sequence", [](auto& seq) -> JsonResult<std::vector<T>> {
          std::vector<T> out;
          for (;;) {
            JSON_TRY_ASSIGN(bool more, seq.next_element([&](auto& element) -> JsonResult<void> {
              JSON_TRY_ASSIGN(T v, JsonCodec<T>::read(element));
              out.push_back(std::move(v));
              return {};
            }));
            if (!more) return out;
          }
        });
  }
  template <class Writer>
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) JsonCodec<T>::write(w, e);
    w.end_array();
  }
};

// A map keyed by text is an object; a repeated key keeps its last value. std::map writes keys sorted.
template <class Map>
struct TextKeyedMapCodec {
  using Value = typename Map::mapped_type;
  template <class Reader>
  static JsonResult<Map> read(Reader& r) {
    return r.template deserialize_map<Map>("a map", [](auto& map) -> JsonResult<Map> {
      Map out;
      for (;;) {
        JSON_TRY_ASSIGN(std::optional<std::string> key, map.next_key());
        if (!key) return out;
        JSON_TRY_VOID(map.next_value([&](auto& value) -> JsonResult<void> {
          JSON_TRY_ASSIGN(out[*key], JsonCodec<Value>::read(value));
          return {};
        }));
      }
    });
  }
  template <class Writer>
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, value] : v) {
      w.key(k);
      JsonCodec<Value>::write(w, value);
    }
    w.end_object();
  }
};

template <class V>
struct JsonCodec<std::map<std::string, V>> : TextKeyedMapCodec<std::map<std::string, V>> {};
template <class V>
struct JsonCodec<std::unordered_map<std::string, V>> : TextKeyedMapCodec<std::unordered_map<std::string, V>> {
};

// A UUID is a string in one of the accepted forms; written lower-case and hyphenated.
template <>
struct JsonCodec<Uuid> {
  template <class Reader>
  static JsonResult<Uuid> read(Reader& r) {
    return r.template deserialize_str<Uuid>("a UUID string", [](std::string s) -> JsonResult<Uuid> {
      auto parsed = Uuid::parse(s);
      if (auto* u = std::get_if<Uuid>(&parsed)) return *u;
      return custom_error("UUID parsing failed: " + std::get<std::string>(parsed));
    });
  }
  template <class Writer>
  static void write(Writer& w, const Uuid& v) {
    w.string_value(v.to_string());
  }
};

// An enum without data, written as its name. Declare the names in the order of the enum's values 0..N-1:
//   template <> struct records::UnitEnum<ConnectType> {
//     static constexpr std::array<std::string_view, 2> names{"BLE", "SPP"};
//   };
// Reading accepts "NAME" and {"NAME": null}; another name fails with the unknown-variant text.
template <class E>
struct UnitEnum;

template <class E>
requires(std::is_enum_v<E>&& requires { UnitEnum<E>::names; }) struct JsonCodec<E> {
  template <class Reader>
  static JsonResult<E> read(Reader& r) {
    return r.template deserialize_unit_enum<E>([](std::string_view name) -> JsonResult<E> {
      const auto& names = UnitEnum<E>::names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
      }
      return unknown_variant(name, names);
    });
  }
  template <class Writer>
  static void write(Writer& w, E v) {
    w.string_value(UnitEnum<E>::names.at(static_cast<std::size_t>(v)));
  }
};

}  // namespace tarvelin::records
