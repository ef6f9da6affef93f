/*
 * Writes the same sequence of calls either as JSON text or as a JSON tree. The text writer keeps a
 * stack of open containers with member counts, from which it derives commas and indentation; the
 * value writer keeps a stack of pointers to open containers and puts each value in the place
 * slot() finds. In both, a key must precede each object member's value, and every begin needs its
 * matching end.
 */
#include "records/json_writer.hpp"

#include <cmath>

#include "lib/error.hpp"
#include "records/json_number.hpp"

namespace tarvelin::records {

void JsonTextWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Adds the comma and line break due before an array element. In pretty layout, the second element
// of a top-level array finds count 1 and depth 1, giving a comma, a newline and two spaces.
void JsonTextWriter::before_value() {
  if (levels_.empty() || levels_.back().object) return;  // object members are prefixed by key()
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (pretty_) newline_indent(levels_.size());
}

// Pops first, so the closing bracket is indented at the parent's depth. An empty container gets no
// line break and stays "[]" or "{}".
void JsonTextWriter::end_level(char close) {
  bool had_members = levels_.back().count > 0;
  levels_.pop_back();
  if (pretty_ && had_members) newline_indent(levels_.size());
  out_ += close;
}

void JsonTextWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonTextWriter::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonTextWriter::uint_value(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonTextWriter::int_value(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonTextWriter::f32_value(float v) {
  before_value();
  out_ += std::isfinite(v) ? format_f32(v) : "null";
}

void JsonTextWriter::f64_value(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : "null";
}

void JsonTextWriter::raw_string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass the control-character
  // test below.
  for (unsigned char c : lossy_utf8(v)) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
}

void JsonTextWriter::string_value(std::string_view v) {
  before_value();
  raw_string(v);
}

void JsonTextWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, 0});
}

void JsonTextWriter::end_array() { end_level(']'); }

void JsonTextWriter::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, 0});
}

// Needs an open object. It does the separating for the whole member, which is why before_value()
// adds nothing inside objects.
void JsonTextWriter::key(std::string_view k) {
  Level& level = levels_.back();
  if (level.count++ > 0) out_ += ',';
  if (pretty_) newline_indent(levels_.size());
  raw_string(k);
  out_ += pretty_ ? ": " : ":";
}

void JsonTextWriter::end_object() { end_level('}'); }

// Gives the place for the next value: the root, a new null at the end of the open array, or the
// member under key_. A repeated key yields the existing member, so the later value replaces the
// earlier one.
nlohmann::ordered_json& JsonValueWriter::slot() {
  if (stack_.empty()) return root_;
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[key_];
}

void JsonValueWriter::f32_value(float v) {
  if (std::isfinite(v)) {
    // Widening is exact but shows the float's rounding: 0.1f is held as about 0.10000000149.
    slot() = static_cast<double>(v);
  } else {
    slot() = nullptr;
  }
}

void JsonValueWriter::f64_value(double v) {
  if (std::isfinite(v)) {
    slot() = v;
  } else {
    slot() = nullptr;
  }
}

void JsonValueWriter::string_value(std::string_view v) { slot() = lossy_utf8(v); }

void JsonValueWriter::begin_array() {
  nlohmann::ordered_json& s = slot();
  s = nlohmann::ordered_json::array();
  // The pointer stays valid because a parent gains no members while its child is open. Copying or
  // moving the writer in that time would leave the stack pointing into the old root_.
  stack_.push_back(&s);
}

void JsonValueWriter::begin_object() {
  // The slot is taken before the push, while the parent is still on top; later keys may then
  // overwrite key_ freely.
  nlohmann::ordered_json& s = slot();
  s = nlohmann::ordered_json::object();
  stack_.push_back(&s);
}

}  // namespace tarvelin::records
