#pragma once
// Strict streaming reader of JSON text for the record layer.
//
// Records are read while the text is parsed, so every error carries the position at which the common JSON
// reader reports it (line from 1, column = bytes up to and including the last byte consumed, 0 at the start
// of a line) and errors come in the order the text is read. Duplicate keys are seen by the record reader,
// which nlohmann's parser would hide.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_error.hpp"
#include "records/json_number_value.hpp"

namespace tarvelin::records {

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view input) : s_(input) {}
  JsonTextReader(const JsonTextReader&) = delete;
  JsonTextReader& operator=(const JsonTextReader&) = delete;

  class SeqAccess;
  class MapAccess;

  // Typed reads. Each reads one value, calls the visitor on it, and positions any unpositioned error at the
  // byte reached when the value ends.
  template <class R, class V>
  JsonResult<R> deserialize_str(const Expected& exp, V&& visit);  // visit(std::string) -> JsonResult<R>
  template <class R, class V>
  JsonResult<R> deserialize_number(const Expected& exp, V&& visit);  // visit(const Number&) -> JsonResult<R>
  JsonResult<bool> deserialize_bool();
  JsonResult<void> deserialize_unit();
  template <class R, class V>
  JsonResult<std::optional<R>> deserialize_option(V&& some);  // some(JsonTextReader&) -> JsonResult<R>
  // A record: an object (visit_map(MapAccess&)) or an array (visit_seq(SeqAccess&)).
  template <class R, class S, class M>
  JsonResult<R> deserialize_struct(const Expected& exp, S&& visit_seq, M&& visit_map);
  template <class R, class S>
  JsonResult<R> deserialize_seq(const Expected& exp, S&& visit_seq);
  template <class R, class M>
  JsonResult<R> deserialize_map(const Expected& exp, M&& visit_map);
  // An enum without data: "NAME" or {"NAME": null}; variant(name) -> JsonResult<R>.
  template <class R, class V>
  JsonResult<R> deserialize_unit_enum(V&& variant);
  // Any value, kept as a tree (for readers that must look at a value before knowing its type).
  JsonResult<nlohmann::ordered_json> deserialize_any();
  // After the top-level value: only whitespace may follow.
  JsonResult<void> end();

  // Building blocks for hand-written codecs.
  [[nodiscard]] std::optional<unsigned char> peek() const {
    if (index_ < s_.size()) return static_cast<unsigned char>(s_[index_]);
    return std::nullopt;
  }
  void eat() { ++index_; }
  std::optional<unsigned char> parse_whitespace();
  [[nodiscard]] JsonError error(ErrorCode code) const;       // positioned at the last byte consumed
  [[nodiscard]] JsonError peek_error(ErrorCode code) const;  // positioned at the byte looked at
  [[nodiscard]] JsonError fix_position(JsonError err) const;
  JsonError peek_invalid_type(const Expected& exp);
  JsonResult<std::string> parse_str();  // after the opening quote
  JsonResult<void> parse_object_colon();
  JsonResult<void> ignore_value();

 private:
  std::optional<unsigned char> next() {
    if (index_ < s_.size()) return static_cast<unsigned char>(s_[index_++]);
    return std::nullopt;
  }
  [[nodiscard]] JsonError error_at(std::size_t index, ErrorCode code) const;
  JsonResult<void> parse_ident(std::string_view rest);
  JsonResult<void> parse_escape(std::string& out);
  JsonResult<std::uint16_t> decode_hex_escape();
  JsonResult<void> ignore_str();
  JsonResult<void> ignore_escape();
  JsonResult<Number> parse_integer(bool positive);
  JsonResult<Number> parse_number(bool positive, std::uint64_t significand, std::size_t start, bool zero);
  JsonResult<Number> parse_long_integer(bool positive, std::size_t start, bool zero);
  JsonResult<Number> parse_decimal(bool positive, std::size_t start, bool zero);
  JsonResult<Number> parse_exponent(bool positive, std::size_t start, bool zero);
  JsonResult<Number> float_from_text(bool positive, std::size_t start);
  JsonResult<void> ignore_integer();
  JsonResult<void> ignore_decimal();
  JsonResult<void> ignore_exponent();
  // Reads '[' or '{' (else the invalid-type error), hands the access to visit, then closes with `close`.
  template <class R, class Access, class V>
  JsonResult<R> deserialize_container(const Expected& exp, char open, JsonResult<void> (JsonTextReader::*close)(),
                                      V&& visit);
  JsonResult<void> end_seq();
  JsonResult<void> end_map();
  JsonResult<void> enter_nested();
  void leave_nested() { ++remaining_depth_; }
  JsonResult<nlohmann::ordered_json> any_value();

  std::string_view s_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

class JsonTextReader::SeqAccess {
 public:
  explicit SeqAccess(JsonTextReader& r) : r_(r) {}
  // False at the end of the array; otherwise read(JsonTextReader&) -> JsonResult<void> reads the element.
  template <class F>
  JsonResult<bool> next_element(F&& read) {
    JSON_TRY_ASSIGN(bool more, has_next());
    if (!more) return false;
    JSON_TRY_VOID(read(r_));
    return true;
  }

 private:
  JsonResult<bool> has_next();
  JsonTextReader& r_;
  bool first_ = true;
};

class JsonTextReader::MapAccess {
 public:
  explicit MapAccess(JsonTextReader& r) : r_(r) {}
  // The next key, or nothing at the end of the object.
  JsonResult<std::optional<std::string>> next_key();
  // Reads the value of the key just returned: read(JsonTextReader&) -> JsonResult<void>.
  template <class F>
  JsonResult<void> next_value(F&& read) {
    JSON_TRY_VOID(r_.parse_object_colon());
    return read(r_);
  }
  JsonResult<void> skip_value() {
    JSON_TRY_VOID(r_.parse_object_colon());
    return r_.ignore_value();
  }

 private:
  JsonTextReader& r_;
  bool first_ = true;
};

template <class R, class V>
JsonResult<R> JsonTextReader::deserialize_str(const Expected& exp, V&& visit) {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  JsonResult<R> value = [&]() -> JsonResult<R> {
    if (*peek != '"') return peek_invalid_type(exp);
    eat();
    JSON_TRY_ASSIGN(std::string s, parse_str());
    return visit(std::move(s));
  }();
  if (!value.ok()) return fix_position(std::move(value).error());
  return value;
}

template <class R, class V>
JsonResult<R> JsonTextReader::deserialize_number(const Expected& exp, V&& visit) {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  JsonResult<R> value = [&]() -> JsonResult<R> {
    if (*peek == '-') {
      eat();
      JSON_TRY_ASSIGN(Number n, parse_integer(false));
      return visit(n);
    }
    if (*peek >= '0' && *peek <= '9') {
      JSON_TRY_ASSIGN(Number n, parse_integer(true));
      return visit(n);
    }
    return peek_invalid_type(exp);
  }();
  if (!value.ok()) return fix_position(std::move(value).error());
  return value;
}

template <class R, class V>
JsonResult<std::optional<R>> JsonTextReader::deserialize_option(V&& some) {
  if (parse_whitespace() == 'n') {
    eat();
    JSON_TRY_VOID(parse_ident("ull"));
    return std::optional<R>();
  }
  JSON_TRY_ASSIGN(R v, some(*this));
  return std::optional<R>(std::move(v));
}

template <class R, class S, class M>
JsonResult<R> JsonTextReader::deserialize_struct(const Expected& exp, S&& visit_seq, M&& visit_map) {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  JsonResult<R> value = [&]() -> JsonResult<R> {
    if (*peek == '[') {
      JSON_TRY_VOID(enter_nested());
      eat();
      SeqAccess seq(*this);
      JsonResult<R> ret = visit_seq(seq);
      leave_nested();
      auto end = end_seq();  // runs even after a failure: it decides where that failure is reported
      if (ret.ok() && !end.ok()) return std::move(end).error();
      return ret;
    }
    if (*peek == '{') {
      JSON_TRY_VOID(enter_nested());
      eat();
      MapAccess map(*this);
      JsonResult<R> ret = visit_map(map);
      leave_nested();
      auto end = end_map();
      if (ret.ok() && !end.ok()) return std::move(end).error();
      return ret;
    }
    return peek_invalid_type(exp);
  }();
  if (!value.ok()) return fix_position(std::move(value).error());
  return value;
}

template <class R, class Access, class V>
JsonResult<R> JsonTextReader::deserialize_container(const Expected& exp, char open,
                                                    JsonResult<void> (JsonTextReader::*close)(), V&& visit) {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  JsonResult<R> value = [&]() -> JsonResult<R> {
    if (*peek != static_cast<unsigned char>(open)) return peek_invalid_type(exp);
    JSON_TRY_VOID(enter_nested());
    eat();
    Access access(*this);
    JsonResult<R> ret = visit(access);
    leave_nested();
    auto end = (this->*close)();
    if (ret.ok() && !end.ok()) return std::move(end).error();
    return ret;
  }();
  if (!value.ok()) return fix_position(std::move(value).error());
  return value;
}

template <class R, class S>
JsonResult<R> JsonTextReader::deserialize_seq(const Expected& exp, S&& visit_seq) {
  return deserialize_container<R, SeqAccess>(exp, '[', &JsonTextReader::end_seq, std::forward<S>(visit_seq));
}

template <class R, class M>
JsonResult<R> JsonTextReader::deserialize_map(const Expected& exp, M&& visit_map) {
  return deserialize_container<R, MapAccess>(exp, '{', &JsonTextReader::end_map, std::forward<M>(visit_map));
}

template <class R, class V>
JsonResult<R> JsonTextReader::deserialize_unit_enum(V&& variant) {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  if (*peek == '"') return deserialize_str<R>("variant identifier", variant);
  if (*peek != '{') return peek_error(ErrorCode::kExpectedSomeValue);
  JSON_TRY_VOID(enter_nested());
  eat();
  JSON_TRY_ASSIGN(R value, deserialize_str<R>("variant identifier", variant));
  JSON_TRY_VOID(parse_object_colon());
  JSON_TRY_VOID(deserialize_unit());
  leave_nested();
  auto close = parse_whitespace();
  if (close == '}') {
    eat();
    return value;
  }
  return error(close ? ErrorCode::kExpectedSomeValue : ErrorCode::kEofWhileParsingObject);
}

}  // namespace tarvelin::records
