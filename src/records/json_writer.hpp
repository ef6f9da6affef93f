#pragma once
// Writers of the record layer: JSON text (compact or pretty) and nlohmann::ordered_json values.
// Both take the same calls, so a record's writer is written once for both.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::records {

// Compact: no whitespace. Pretty: one key or element per line, two spaces per level, ": " after keys,
// empty arrays and objects on one line, no newline at the end.
enum class JsonLayout { kCompact, kPretty };

class JsonTextWriter {
 public:
  explicit JsonTextWriter(JsonLayout layout = JsonLayout::kCompact)
      : pretty_(layout == JsonLayout::kPretty) {}

  void null_value();
  void bool_value(bool v);
  void uint_value(std::uint64_t v);
  void int_value(std::int64_t v);
  void f32_value(float v);   // shortest form; NaN and infinities as null
  void f64_value(double v);  // shortest form; NaN and infinities as null
  // Quote, backslash and control characters escaped; invalid UTF-8 written as U+FFFD so the output
  // always reads back.
  void string_value(std::string_view v);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();

  [[nodiscard]] const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    std::size_t count;
  };
  void before_value();
  void before_member();
  void newline_indent(std::size_t depth);
  void end_level(char close);
  void raw_string(std::string_view v);

  bool pretty_;
  std::string out_;
  std::vector<Level> levels_;
};

class JsonValueWriter {
 public:
  void null_value() { slot() = nullptr; }
  void bool_value(bool v) { slot() = v; }
  void uint_value(std::uint64_t v) { slot() = v; }
  void int_value(std::int64_t v) { slot() = v; }
  void f32_value(float v);
  void f64_value(double v);
  void string_value(std::string_view v);
  void begin_array();
  void end_array() { stack_.pop_back(); }
  void begin_object();
  void key(std::string_view k) { key_ = std::string(k); }
  void end_object() { stack_.pop_back(); }

  nlohmann::ordered_json take() { return std::move(root_); }

 private:
  nlohmann::ordered_json& slot();

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

}  // namespace tarvelin::records
