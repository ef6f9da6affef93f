/*
 * Reads records out of a JSON tree already in memory, through the same typed deserialize calls as
 * the text reader, so one set of visitors can serve both. A reader stands on one value: a scalar
 * goes straight to the visitor, while an array or object is walked by SeqAccess or MapAccess,
 * which make a fresh reader for each child. Nesting therefore recurses through the visitors.
 * Failures come back as JsonResult errors, and a value of the wrong kind is put into words by
 * describe_value. Readers and accesses only point into the tree, which must outlive them and stay
 * unmodified meanwhile.
 */
#pragma once
// Reader of records from an already parsed JSON value (nlohmann::json or nlohmann::ordered_json).
// Same rules and texts as the text reader, without positions; a record given as an array with more
// elements than fields fails with "invalid length N, expected fewer elements in array".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/json_error.hpp"
#include "records/json_number_value.hpp"

namespace tarvelin::records {

// Supplies the "what was found" half of an invalid-type error. Booleans, numbers and strings carry
// their value into it; containers give only their kind.
template <class Json>
Unexpected describe_value(const Json& v) {
  // Both json and ordered_json share one value_t, so these labels fit either. With no default
  // case, compilers can warn when a kind is not handled.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Unexpected::null();
    case nlohmann::json::value_t::boolean:
      return Unexpected::boolean(v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return Unexpected::unsigned_int(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return Unexpected::signed_int(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return Unexpected::floating(v.template get<double>());
    case nlohmann::json::value_t::string:
      return Unexpected::string(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return Unexpected::sequence();
    case nlohmann::json::value_t::object:
      return Unexpected::map();
    case nlohmann::json::value_t::binary:
      return Unexpected::byte_array();
  }
  return Unexpected::null();
}

template <class Json>
class JsonValueReader {
 public:
  // Keeps the address, not a copy, so the argument must not be a temporary that dies before the
  // reader.
  explicit JsonValueReader(const Json& value) : v_(&value) {}

  class SeqAccess {
   public:
    explicit SeqAccess(const Json& array) : it_(array.begin()), end_(array.end()) {}
    template <class F>
    JsonResult<bool> next_element(F&& read) {
      if (it_ == end_) return false;
      // Steps past the element before reading it, so at_end() is already true while the last one
      // is being read.
      JsonValueReader element(*it_++);
      JSON_TRY_VOID(read(element));
      return true;
    }
    [[nodiscard]] bool at_end() const { return it_ == end_; }

   private:
    typename Json::const_iterator it_, end_;
  };

  class MapAccess {
   public:
    explicit MapAccess(const Json& object) : it_(object.begin()), end_(object.end()) {}
    JsonResult<std::optional<std::string>> next_key() {
      if (it_ == end_) return std::optional<std::string>();
      // current_ stays on the pair just returned while it_ moves on; next_value() needs that, so
      // it may only follow a next_key() that gave a key.
      current_ = it_++;
      return std::optional<std::string>(current_.key());
    }
    template <class F>
    JsonResult<void> next_value(F&& read) {
      JsonValueReader value(current_.value());
      return read(value);
    }
    // Nothing to do: next_key() has already moved past the pair, whereas the text reader must
    // parse the value to get beyond it.
    JsonResult<void> skip_value() { return {}; }
    [[nodiscard]] bool at_end() const { return it_ == end_; }

   private:
    typename Json::const_iterator it_, end_, current_;
  };

  template <class R, class V>
  JsonResult<R> deserialize_str(const Expected& exp, V&& visit) {
    if (!v_->is_string()) return invalid_type(describe_value(*v_), exp);
    return visit(v_->template get<std::string>());
  }

  template <class R, class V>
  JsonResult<R> deserialize_number(const Expected& exp, V&& visit) {
    // nlohmann's parser stores 5 as unsigned, -5 as integer and 5.0 as float. Each kind is passed
    // on in its own type, so values above the int64 maximum are not squeezed through a signed one.
    switch (v_->type()) {
      case nlohmann::json::value_t::number_unsigned:
        return visit(Number::unsigned_int(v_->template get<std::uint64_t>()));
      case nlohmann::json::value_t::number_integer:
        return visit(Number::signed_int(v_->template get<std::int64_t>()));
      case nlohmann::json::value_t::number_float:
        return visit(Number::floating(v_->template get<double>()));
      default:
        return invalid_type(describe_value(*v_), exp);
    }
  }

  JsonResult<bool> deserialize_bool() {
    if (!v_->is_boolean()) return invalid_type(describe_value(*v_), "a boolean");
    return v_->template get<bool>();
  }

  JsonResult<void> deserialize_unit() {
    if (!v_->is_null()) return invalid_type(describe_value(*v_), "unit");
    return {};
  }

  template <class R, class V>
  JsonResult<std::optional<R>> deserialize_option(V&& some) {
    if (v_->is_null()) return std::optional<R>();
    // Looking at a value consumes nothing, so the same reader can be handed on to read it.
    JSON_TRY_ASSIGN(R value, some(*this));
    return std::optional<R>(std::move(value));
  }

  template <class R, class S, class M>
  JsonResult<R> deserialize_struct(const Expected& exp, S&& visit_seq, M&& visit_map) {
    if (v_->is_array()) return read_array<R>(visit_seq);
    if (v_->is_object()) return read_object<R>(visit_map);
    return invalid_type(describe_value(*v_), exp);
  }

  template <class R, class S>
  JsonResult<R> deserialize_seq(const Expected& exp, S&& visit_seq) {
    if (!v_->is_array()) return invalid_type(describe_value(*v_), exp);
    return read_array<R>(visit_seq);
  }

  template <class R, class M>
  JsonResult<R> deserialize_map(const Expected& exp, M&& visit_map) {
    if (!v_->is_object()) return invalid_type(describe_value(*v_), exp);
    return read_object<R>(visit_map);
  }

  template <class R, class V>
  JsonResult<R> deserialize_unit_enum(V&& variant) {
    if (v_->is_string()) return variant(v_->template get<std::string>());
    if (!v_->is_object()) return invalid_type(describe_value(*v_), "string or map");
    // Checked before begin() is dereferenced, which an empty object would not allow.
    if (v_->size() != 1) return invalid_value(Unexpected::map(), "map with a single key");
    auto it = v_->begin();
    // The name is judged before its payload, as in the text reader: with an unknown name and a
    // non-null payload, the name's error is the one returned.
    JSON_TRY_ASSIGN(R value, variant(it.key()));
    JsonValueReader inner(it.value());
    JSON_TRY_VOID(inner.deserialize_unit());
    return value;
  }

  // Copies the whole subtree. From a plain nlohmann::json the keys arrive sorted, since that type
  // does not keep insertion order.
  JsonResult<nlohmann::ordered_json> deserialize_any() { return nlohmann::ordered_json(*v_); }

 private:
  template <class R, class S>
  JsonResult<R> read_array(S& visit_seq) {
    SeqAccess seq(*v_);
    // An error from the visitor returns here, ahead of the length check.
    JSON_TRY_ASSIGN(R value, visit_seq(seq));
    // Reports the full size, not the surplus: if the visitor takes 3 of 5 elements, the error says
    // length 5.
    if (!seq.at_end()) return invalid_length(v_->size(), "fewer elements in array");
    return value;
  }

  template <class R, class M>
  JsonResult<R> read_object(M& visit_map) {
    MapAccess map(*v_);
    JSON_TRY_ASSIGN(R value, visit_map(map));
    // Visitors must call next_key() until the pairs run out, skipping unknown keys with
    // skip_value(); stopping early is an error here.
    if (!map.at_end()) return invalid_length(v_->size(), "fewer elements in map");
    return value;
  }

  const Json* v_;
};

}  // namespace tarvelin::records
