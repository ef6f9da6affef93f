/*
 * Composes the messages for JSON that cannot be read: fixed wording for syntax errors, and "found,
 * expected" sentences for values of the wrong kind. Unexpected describes what was found in two
 * parts, a kind and the value itself, and found_error notes the byte range the value takes in the
 * message. That range lets without_value cut the value out later. The functions here fill in the
 * message alone; text() adds the line and column once an error has a position.
 */
#include "records/json_error.hpp"

#include <fmt/format.h>

#include <cmath>

#include "records/json_number.hpp"

namespace tarvelin::records {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i (invalid bytes give U+FFFD).
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // A byte from 0x80 to 0xBF cannot start a sequence and gets length 0. That case and a sequence
  // cut off by the end of the text both consume one byte, so the caller's loop always moves on.
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = cp << 6 | (b(i + k) & 0x3F);
  i += len;
  return cp;
}

// Characters shown as \u{..}: controls, and the invisible formatting and combining characters that a
// reader could not otherwise see in a message.
bool shown_as_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;
}

// A text in double quotes with the escapes of the JSON reader's messages (\", \\, \n, \r, \t, \0, \u{..}).
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = next_code_point(s, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (shown_as_escape(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
          // Reached when U+FFFD stands for a byte that could not be decoded, such as a stray 0x80:
          // the replacement character is written in place of the byte. A genuine U+FFFD in the
          // text is copied by the branch below.
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string JsonError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string_view error_code_text(ErrorCode code) {
  // Has no default, so compilers that warn about unhandled enumerators can point out a code
  // without a text; the return after the switch serves values outside the list.
  switch (code) {
    case ErrorCode::kEofWhileParsingList:
      return "EOF while parsing a list";
    case ErrorCode::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case ErrorCode::kEofWhileParsingString:
      return "EOF while parsing a string";
    case ErrorCode::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case ErrorCode::kExpectedColon:
      return "expected `:`";
    case ErrorCode::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case ErrorCode::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case ErrorCode::kExpectedSomeIdent:
      return "expected ident";
    case ErrorCode::kExpectedSomeValue:
      return "expected value";
    case ErrorCode::kInvalidEscape:
      return "invalid escape";
    case ErrorCode::kInvalidNumber:
      return "invalid number";
    case ErrorCode::kNumberOutOfRange:
      return "number out of range";
    case ErrorCode::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case ErrorCode::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::kKeyMustBeAString:
      return "key must be a string";
    case ErrorCode::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case ErrorCode::kTrailingComma:
      return "trailing comma";
    case ErrorCode::kTrailingCharacters:
      return "trailing characters";
    case ErrorCode::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case ErrorCode::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "unknown error";
}

// NaN and the infinities get their words here, so format_f64 sees finite numbers only.
Unexpected Unexpected::floating(double v) {
  if (std::isnan(v)) return with_text(Kind::kFloat, "NaN");
  if (std::isinf(v)) return with_text(Kind::kFloat, v < 0 ? "-inf" : "inf");
  return with_text(Kind::kFloat, format_f64(v));
}

std::string Unexpected::head() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "floating point";
    case Kind::kString:
      return "string";
    case Kind::kSequence:
      return "sequence";
    case Kind::kMap:
      return "map";
    case Kind::kBytes:
      return "byte array";
    case Kind::kUnitVariant:
      return "unit variant";
  }
  return "value";
}

// Starts with the space that separates it from head(), so removing this part leaves no double
// space behind. Kinds without a printable value, such as null or a map, give an empty text.
std::string Unexpected::value_text() const {
  switch (kind_) {
    case Kind::kBool:
    case Kind::kInteger:
    case Kind::kFloat:
      return " `" + text_ + "`";
    case Kind::kString:
      return " " + debug_quoted(text_);
    default:
      return "";
  }
}

std::string Unexpected::text() const { return head() + value_text(); }

// Works on a copy. In "invalid type: integer `5`, expected a string" the range is 21 to 25, and
// erasing it leaves "invalid type: integer, expected a string". The range is then zeroed, since it
// would otherwise point into unrelated text and a second call would cut again.
JsonError JsonError::without_value() const {
  JsonError e = *this;
  if (value_end > value_begin) {
    e.message.erase(value_begin, value_end - value_begin);
    e.value_begin = e.value_end = 0;
  }
  return e;
}

JsonError syntax_error(ErrorCode code) { return JsonError{std::string(error_code_text(code))}; }

JsonError custom_error(std::string message) { return JsonError{std::move(message)}; }

namespace {

// The offsets are the message's size just before and just after the value is appended, so the
// order of these steps must stay as it is. A found kind without a value text gives an empty range,
// which without_value leaves alone.
JsonError found_error(std::string_view what, const Unexpected& found, const Expected& expected) {
  JsonError e;
  e.message = std::string(what) + found.head();
  e.value_begin = e.message.size();
  e.message += found.value_text();
  e.value_end = e.message.size();
  e.message += ", expected " + expected.text();
  return e;
}

}  // namespace

JsonError invalid_type(const Unexpected& found, const Expected& expected) {
  return found_error("invalid type: ", found, expected);
}

JsonError invalid_value(const Unexpected& found, const Expected& expected) {
  return found_error("invalid value: ", found, expected);
}

// Goes through custom_error, so the length is not marked as a value and without_value has no range
// for it.
JsonError invalid_length(std::size_t length, const Expected& expected) {
  return custom_error(fmt::format("invalid length {}, expected {}", length, expected.text()));
}

JsonError missing_field(std::string_view key) { return custom_error(fmt::format("missing field `{}`", key)); }

JsonError duplicate_field(std::string_view key) {
  return custom_error(fmt::format("duplicate field `{}`", key));
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  // Handled first because the branches below read expected[0] and beyond.
  if (expected.empty()) return custom_error(fmt::format("unknown variant `{}`, there are no variants", name));
  if (expected.size() == 1) {
    list = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    // Three or more names are listed without a closing "or": "one of `a`, `b`, `c`".
    list = "one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", expected[i]);
    }
  }
  return custom_error(fmt::format("unknown variant `{}`, expected {}", name, list));
}

}  // namespace tarvelin::records
