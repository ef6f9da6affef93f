/*
 * Reads JSON text in one forward pass over s_, with index_ as the cursor the methods share. The
 * first byte of a value picks the path, which builds it (any_value), checks it against one type
 * (deserialize_bool, deserialize_unit) or skips it (ignore_value). Callers consume an opening
 * quote or minus sign before they enter the string and integer methods. Arrays and objects pass
 * through enter_nested, SeqAccess or MapAccess, leave_nested and then end_seq or end_map. Failures
 * travel back as a JsonError whose line and column are worked out from index_.
 */
#include "records/json_text_reader.hpp"

#include "lib/utf8.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarvelin::records {
namespace {

bool is_digit(std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the plain run of a string: the quote, the backslash and the control characters.
bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

}  // namespace

std::optional<unsigned char> JsonTextReader::parse_whitespace() {
  while (auto c = peek()) {
    if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
    eat();
  }
  return std::nullopt;
}

JsonError JsonTextReader::error_at(std::size_t index, ErrorCode code) const {
  JsonError e = syntax_error(code);
  e.line = 1;
  e.column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (s_[i] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  return e;
}

// For use after next(): index_ stands one past the byte consumed last, so the column names that
// byte.
JsonError JsonTextReader::error(ErrorCode code) const { return error_at(index_, code); }

// For use after peek(): counts the unconsumed byte too, so the column names it. At the end of
// input the index is held at the text's length.
JsonError JsonTextReader::peek_error(ErrorCode code) const {
  return error_at(std::min(s_.size(), index_ + 1), code);
}

// An error that has a position keeps it, since index_ may have moved on from the cause. The code
// passed to error_at is arbitrary, as only the line and column are taken.
JsonError JsonTextReader::fix_position(JsonError err) const {
  if (err.has_position()) return err;
  JsonError at = error_at(index_, ErrorCode::kTrailingCharacters);
  err.line = at.line;
  err.column = at.column;
  return err;
}

JsonResult<void> JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = next();
    if (!c) return error(ErrorCode::kEofWhileParsingValue);
    if (*c != static_cast<unsigned char>(expected)) return error(ErrorCode::kExpectedSomeIdent);
  }
  return {};
}

// Scalars are parsed in full, so malformed text yields its own syntax error instead of a type
// error, while arrays and objects are recognised by their bracket and left unread. At the end of
// input c is a zero byte, which falls to the last branch.
JsonError JsonTextReader::peek_invalid_type(const Expected& exp) {
  auto c = peek().value_or('\0');
  JsonError err;
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (auto r = parse_ident(rest); !r.ok()) return std::move(r).error();
    err = invalid_type(c == 'n' ? Unexpected::null() : Unexpected::boolean(c == 't'), exp);
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') eat();
    auto n = parse_integer(c != '-');
    if (!n.ok()) return std::move(n).error();
    err = invalid_type(n->unexpected(), exp);
  } else if (c == '"') {
    eat();
    auto s = parse_str();
    if (!s.ok()) return std::move(s).error();
    err = invalid_type(Unexpected::string(*s), exp);
  } else if (c == '[') {
    err = invalid_type(Unexpected::sequence(), exp);
  } else if (c == '{') {
    err = invalid_type(Unexpected::map(), exp);
  } else {
    return peek_error(ErrorCode::kExpectedSomeValue);
  }
  return fix_position(std::move(err));
}

// The opening quote must already be consumed. Plain runs are copied in one append from start;
// after an escape, start moves past it so that its raw bytes are not copied as well.
JsonResult<std::string> JsonTextReader::parse_str() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < s_.size() && !ends_plain_run(static_cast<unsigned char>(s_[index_]))) ++index_;
    if (index_ == s_.size()) return error(ErrorCode::kEofWhileParsingString);
    char c = s_[index_];
    if (c == '"') {
      out.append(s_.substr(start, index_ - start));
      ++index_;
      // Checked once on the finished text, after escapes are decoded, so this error is placed at
      // the closing quote.
      if (!valid_utf8(out)) return error(ErrorCode::kInvalidUnicodeCodePoint);
      return out;
    }
    if (c == '\\') {
      out.append(s_.substr(start, index_ - start));
      ++index_;
      JSON_TRY_VOID(parse_escape(out));
      start = index_;
    } else {
      ++index_;
      return error(ErrorCode::kControlCharacterWhileParsingString);
    }
  }
}

// Expects index_ just past the u. With fewer than four bytes left it moves to the end, so the
// error is placed there. Each digit shifts the earlier ones up four bits: 00e9 gives 0xE9.
JsonResult<std::uint16_t> JsonTextReader::decode_hex_escape() {
  if (index_ + 4 > s_.size()) {
    index_ = s_.size();
    return error(ErrorCode::kEofWhileParsingString);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_digit(static_cast<unsigned char>(s_[index_]));
    ++index_;
    if (v < 0) return error(ErrorCode::kInvalidEscape);
    n = static_cast<std::uint16_t>(n << 4 | v);
  }
  return n;
}

JsonResult<void> JsonTextReader::parse_escape(std::string& out) {
  auto c = next();
  if (!c) return error(ErrorCode::kEofWhileParsingString);
  switch (*c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return error(ErrorCode::kInvalidEscape);
  }
  JSON_TRY_ASSIGN(std::uint16_t n1, decode_hex_escape());
  // A unit from DC00 to DFFF is the second half of a pair and cannot come first.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(ErrorCode::kLoneLeadingSurrogateInHexEscape);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    auto p = peek();
    if (!p) return error(ErrorCode::kEofWhileParsingString);
    eat();
    if (*p != static_cast<unsigned char>(expected)) return error(ErrorCode::kUnexpectedEndOfHexEscape);
  }
  JSON_TRY_ASSIGN(std::uint16_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(ErrorCode::kLoneLeadingSurrogateInHexEscape);
  // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000
  // makes 0x1F600.
  append_utf8(out, ((static_cast<char32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// Finds the closing quote as parse_str does but copies nothing and does not check UTF-8. index_
// stays on a control character here, so the reported column is that of the byte before it.
JsonResult<void> JsonTextReader::ignore_str() {
  for (;;) {
    while (index_ < s_.size() && !ends_plain_run(static_cast<unsigned char>(s_[index_]))) ++index_;
    if (index_ == s_.size()) return error(ErrorCode::kEofWhileParsingString);
    char c = s_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error(ErrorCode::kControlCharacterWhileParsingString);
    ++index_;
    JSON_TRY_VOID(ignore_escape());
  }
}

// Checks the form of an escape; no code point is built, so surrogate pairing is not looked at.
JsonResult<void> JsonTextReader::ignore_escape() {
  auto c = next();
  if (!c) return error(ErrorCode::kEofWhileParsingString);
  switch (*c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {};
    case 'u': {
      auto r = decode_hex_escape();
      if (!r.ok()) return std::move(r).error();
      return {};
    }
    default:
      return error(ErrorCode::kInvalidEscape);
  }
}

// The caller has consumed any minus sign and passes it on as positive, so start marks the first
// digit and a float conversion can reread the number from there. A leading zero must stand alone:
// 0 and 0.5 pass, 01 is rejected.
JsonResult<Number> JsonTextReader::parse_integer(bool positive) {
  std::size_t start = index_;
  auto c = next();
  if (!c) return error(ErrorCode::kEofWhileParsingValue);
  if (*c == '0') {
    if (is_digit(peek())) return peek_error(ErrorCode::kInvalidNumber);
    return parse_number(positive, 0, start, true);
  }
  if (*c < '1' || *c > '9') return error(ErrorCode::kInvalidNumber);
  std::uint64_t significand = *c - '0';
  while (is_digit(peek())) {
    std::uint64_t digit = *peek() - '0';
    // Tests for overflow before multiplying. After 1844674407370955161, a digit of 5 gives exactly
    // the 64-bit maximum, while 6 exceeds it and sends the number on as floating point.
    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return parse_long_integer(positive, start, false);
    }
    eat();
    significand = significand * 10 + digit;
  }
  return parse_number(positive, significand, start, false);
}

// Picks the kind by the byte after the integer digits. With a fraction or exponent significand is
// dropped, as the text is converted afresh from start. zero says that the digits so far are all
// zero, which parse_exponent needs.
JsonResult<Number> JsonTextReader::parse_number(bool positive, std::uint64_t significand, std::size_t start,
                                                bool zero) {
  auto c = peek();
  if (c == '.') return parse_decimal(positive, start, zero);
  if (c == 'e' || c == 'E') return parse_exponent(positive, start, zero);
  if (positive) return Number::unsigned_int(significand);
  // -0 and values below the signed range become floating point.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (significand == 0 || significand > kMinMagnitude)
    return Number::floating(-static_cast<double>(significand));
  // The magnitude 2^63 does not fit a positive int64, so it is mapped directly instead of being
  // cast and negated.
  if (significand == kMinMagnitude) return Number::signed_int(std::numeric_limits<std::int64_t>::min());
  return Number::signed_int(-static_cast<std::int64_t>(significand));
}

JsonResult<Number> JsonTextReader::parse_long_integer(bool positive, std::size_t start, bool zero) {
  while (is_digit(peek())) eat();
  auto c = peek();
  if (c == '.') return parse_decimal(positive, start, zero);
  if (c == 'e' || c == 'E') return parse_exponent(positive, start, zero);
  return float_from_text(positive, start);
}

// Needs at least one digit after the point, so "1." fails. A nonzero digit clears zero: 0.0 keeps
// it, 0.01 does not.
JsonResult<Number> JsonTextReader::parse_decimal(bool positive, std::size_t start, bool zero) {
  eat();
  bool any = false;
  while (is_digit(peek())) {
    if (*peek() != '0') zero = false;
    eat();
    any = true;
  }
  if (!any) return peek_error(peek() ? ErrorCode::kInvalidNumber : ErrorCode::kEofWhileParsingValue);
  auto c = peek();
  if (c == 'e' || c == 'E') return parse_exponent(positive, start, zero);
  return float_from_text(positive, start);
}

JsonResult<Number> JsonTextReader::parse_exponent(bool positive, std::size_t start, bool zero) {
  eat();
  bool positive_exp = true;
  if (auto c = peek(); c == '+' || c == '-') {
    positive_exp = c == '+';
    eat();
  }
  auto first = next();
  if (!first) return error(ErrorCode::kEofWhileParsingValue);
  if (*first < '0' || *first > '9') return error(ErrorCode::kInvalidNumber);
  // exp serves to detect an exponent beyond 32 bits; the value itself comes from strtod.
  std::int32_t exp = *first - '0';
  while (is_digit(peek())) {
    eat();
    std::int32_t digit = s_[index_ - 1] - '0';
    if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
      // The exponent alone is out of range: infinity is an error, anything that rounds to zero is zero.
      if (!zero && positive_exp) return error(ErrorCode::kNumberOutOfRange);
      while (is_digit(peek())) eat();
      // Both 1e-99999999999 and 0e99999999999 end here, with the sign kept on the zero.
      return Number::floating(positive ? 0.0 : -0.0);
    }
    exp = exp * 10 + digit;
  }
  return float_from_text(positive, start);
}

// Converts the text from start to index_, so the whole number must be consumed first. The minus
// sign lies before start and is put back here. strtod turns 1e400 into infinity, which is
// rejected, and 1e-400 into zero, which is accepted.
JsonResult<Number> JsonTextReader::float_from_text(bool positive, std::size_t start) {
  std::string text = positive ? "" : "-";
  text.append(s_.substr(start, index_ - start));
  double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return error(ErrorCode::kNumberOutOfRange);
  return Number::floating(v);
}

JsonResult<void> JsonTextReader::parse_object_colon() {
  auto c = parse_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  return peek_error(c ? ErrorCode::kExpectedColon : ErrorCode::kEofWhileParsingObject);
}

// Consumes the bracket that SeqAccess leaves unread. If the caller stopped early, leftover
// elements count as trailing characters; a comma is a trailing comma only when the bracket follows
// it.
JsonResult<void> JsonTextReader::end_seq() {
  auto c = parse_whitespace();
  if (!c) return peek_error(ErrorCode::kEofWhileParsingList);
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    return peek_error(parse_whitespace() == ']' ? ErrorCode::kTrailingComma : ErrorCode::kTrailingCharacters);
  }
  return peek_error(ErrorCode::kTrailingCharacters);
}

// Counterpart of end_seq for objects, but it does not look past a comma: one found here is
// reported as trailing.
JsonResult<void> JsonTextReader::end_map() {
  auto c = parse_whitespace();
  if (!c) return peek_error(ErrorCode::kEofWhileParsingObject);
  if (*c == '}') {
    eat();
    return {};
  }
  return peek_error(*c == ',' ? ErrorCode::kTrailingComma : ErrorCode::kTrailingCharacters);
}

// Must run before the bracket is eaten, so that peek_error points at it. A counter of 3 admits two
// open levels and fails on the third.
JsonResult<void> JsonTextReader::enter_nested() {
  if (--remaining_depth_ == 0) return peek_error(ErrorCode::kRecursionLimitExceeded);
  return {};
}

JsonResult<void> JsonTextReader::end() {
  if (parse_whitespace()) return peek_error(ErrorCode::kTrailingCharacters);
  return {};
}

// Follows the grammar of parse_integer without computing a value, so no range applies and 1e400 is
// skipped without an error. A minus sign is already consumed.
JsonResult<void> JsonTextReader::ignore_integer() {
  auto c = next();
  if (c == '0') {
    if (is_digit(peek())) return peek_error(ErrorCode::kInvalidNumber);
  } else if (c && *c >= '1' && *c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return error(ErrorCode::kInvalidNumber);
  }
  auto p = peek();
  if (p == '.') return ignore_decimal();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return {};
}

JsonResult<void> JsonTextReader::ignore_decimal() {
  eat();
  bool any = false;
  while (is_digit(peek())) {
    eat();
    any = true;
  }
  if (!any) return peek_error(ErrorCode::kInvalidNumber);
  auto p = peek();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return {};
}

JsonResult<void> JsonTextReader::ignore_exponent() {
  eat();
  if (auto p = peek(); p == '+' || p == '-') eat();
  if (!is_digit(next())) return error(ErrorCode::kInvalidNumber);
  while (is_digit(peek())) eat();
  return {};
}

// Skips one value of any kind without building it; nesting is tracked in a stack of open brackets, so deep
// input cannot exhaust the call stack.
JsonResult<void> JsonTextReader::ignore_value() {
  std::string open;  // enclosing '[' and '{' below the innermost one
  std::optional<char> enclosing;
  // Each round skips a scalar or opens a container, closes what ends there and moves to the next
  // value. For [1,{"a":2}] the first round opens the array, the second skips 1 and the comma, the
  // third saves [ in open, opens the object and reads its key and colon, and the fourth skips 2,
  // closes the object, takes [ back and closes the array.
  for (;;) {
    auto peek = parse_whitespace();
    if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
    std::optional<char> frame;
    switch (*peek) {
      case 'n':
        eat();
        JSON_TRY_VOID(parse_ident("ull"));
        break;
      case 't':
        eat();
        JSON_TRY_VOID(parse_ident("rue"));
        break;
      case 'f':
        eat();
        JSON_TRY_VOID(parse_ident("alse"));
        break;
      case '-':
        eat();
        JSON_TRY_VOID(ignore_integer());
        break;
      case '"':
        eat();
        JSON_TRY_VOID(ignore_str());
        break;
      case '[':
      case '{':
        if (enclosing) open += *enclosing;
        enclosing.reset();
        eat();
        frame = static_cast<char>(*peek);
        break;
      default:
        if (*peek >= '0' && *peek <= '9') {
          JSON_TRY_VOID(ignore_integer());
          break;
        }
        return peek_error(ErrorCode::kExpectedSomeValue);
    }
    bool accept_comma;
    char current;
    if (frame) {
      // Right after an opening bracket a comma is not valid: the next byte must close the
      // container or start its first entry.
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!open.empty()) {
      accept_comma = true;
      current = open.back();
      open.pop_back();
    } else {
      return {};
    }
    for (;;) {
      auto c = parse_whitespace();
      if (!c) {
        return peek_error(current == '[' ? ErrorCode::kEofWhileParsingList
                                         : ErrorCode::kEofWhileParsingObject);
      }
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (*c == ']' && current == '[') || (*c == '}' && current == '{');
      if (!closes) {
        if (accept_comma) {
          return peek_error(current == '[' ? ErrorCode::kExpectedListCommaOrEnd
                                           : ErrorCode::kExpectedObjectCommaOrEnd);
        }
        break;
      }
      eat();
      // Closing the outermost container completes the value. Otherwise the closed container was an
      // entry of its parent, so a comma or another closing bracket may follow.
      if (open.empty()) return {};
      current = open.back();
      open.pop_back();
      accept_comma = true;
    }
    // Skips the key and colon so that the next round starts at the value. A brace after a comma
    // ends here too: {"a":1,} fails with kKeyMustBeAString.
    if (current == '{') {
      auto c = parse_whitespace();
      if (c != '"') return peek_error(c ? ErrorCode::kKeyMustBeAString : ErrorCode::kEofWhileParsingObject);
      eat();
      JSON_TRY_VOID(ignore_str());
      c = parse_whitespace();
      if (c != ':') return peek_error(c ? ErrorCode::kExpectedColon : ErrorCode::kEofWhileParsingObject);
      eat();
    }
    enclosing = current;
  }
}

JsonResult<bool> JsonTextReader::deserialize_bool() {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  JsonResult<bool> value = [&]() -> JsonResult<bool> {
    if (*peek == 't' || *peek == 'f') {
      eat();
      // peek is a copy taken before eat(), so it still holds the first letter.
      JSON_TRY_VOID(parse_ident(*peek == 't' ? "rue" : "alse"));
      return *peek == 't';
    }
    return peek_invalid_type("a boolean");
  }();
  if (!value.ok()) return fix_position(std::move(value).error());
  return value;
}

JsonResult<void> JsonTextReader::deserialize_unit() {
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  if (*peek != 'n') return peek_invalid_type("unit");
  eat();
  return parse_ident("ull");
}

JsonResult<nlohmann::ordered_json> JsonTextReader::deserialize_any() {
  auto v = any_value();
  if (!v.ok()) return fix_position(std::move(v).error());
  return v;
}

// Nested values recurse through the lambdas below, and enter_nested bounds how deep that goes.
JsonResult<nlohmann::ordered_json> JsonTextReader::any_value() {
  using Json = nlohmann::ordered_json;
  auto peek = parse_whitespace();
  if (!peek) return peek_error(ErrorCode::kEofWhileParsingValue);
  switch (*peek) {
    case 'n':
      eat();
      JSON_TRY_VOID(parse_ident("ull"));
      return Json(nullptr);
    case 't':
      eat();
      JSON_TRY_VOID(parse_ident("rue"));
      return Json(true);
    case 'f':
      eat();
      JSON_TRY_VOID(parse_ident("alse"));
      return Json(false);
    case '"': {
      eat();
      JSON_TRY_ASSIGN(std::string s, parse_str());
      return Json(std::move(s));
    }
    case '[': {
      JSON_TRY_VOID(enter_nested());
      eat();
      Json arr = Json::array();
      SeqAccess seq(*this);
      // A failure is held in ret instead of being returned at once, so that leave_nested gives the
      // level back on both paths.
      JsonResult<void> ret;
      for (;;) {
        auto more = seq.next_element([&](JsonTextReader& r) -> JsonResult<void> {
          JSON_TRY_ASSIGN(Json el, r.any_value());
          arr.push_back(std::move(el));
          return {};
        });
        if (!more.ok()) {
          ret = std::move(more).error();
          break;
        }
        if (!*more) break;
      }
      leave_nested();
      auto end = end_seq();
      // The element's own error takes precedence over whatever end_seq met after it.
      JSON_TRY_VOID(ret);
      JSON_TRY_VOID(end);
      return arr;
    }
    case '{': {
      JSON_TRY_VOID(enter_nested());
      eat();
      Json obj = Json::object();
      MapAccess map(*this);
      JsonResult<void> ret;
      for (;;) {
        auto key = map.next_key();
        if (!key.ok()) {
          ret = std::move(key).error();
          break;
        }
        if (!*key) break;
        auto value = map.next_value([&](JsonTextReader& r) -> JsonResult<void> {
          // The macro assigns once the value has been read, so a failed value adds no key. A
          // repeated key replaces the earlier value and keeps its first place in the order.
          JSON_TRY_ASSIGN(obj[**key], r.any_value());
          return {};
        });
        if (!value.ok()) {
          ret = std::move(value).error();
          break;
        }
      }
      leave_nested();
      auto end = end_map();
      JSON_TRY_VOID(ret);
      JSON_TRY_VOID(end);
      return obj;
    }
    default:
      break;
  }
  if (*peek == '-' || (*peek >= '0' && *peek <= '9')) {
    if (*peek == '-') eat();
    JSON_TRY_ASSIGN(Number n, parse_integer(*peek != '-'));
    switch (n.kind) {
      case Number::Kind::kUnsigned:
        return Json(n.u);
      case Number::Kind::kSigned:
        return Json(n.i);
      case Number::Kind::kFloat:
        return Json(n.f);
    }
  }
  return peek_error(ErrorCode::kExpectedSomeValue);
}

// On true the reader stands at an element; on false the closing bracket is unread, for end_seq to
// take. first_ lets the first element come without a comma: [1 2] fails with
// kExpectedListCommaOrEnd and [1,] with kTrailingComma.
JsonResult<bool> JsonTextReader::SeqAccess::has_next() {
  auto peek = r_.parse_whitespace();
  if (!peek) return r_.peek_error(ErrorCode::kEofWhileParsingList);
  if (*peek == ']') return false;
  if (*peek == ',' && !first_) {
    r_.eat();
    peek = r_.parse_whitespace();
  } else if (first_) {
    first_ = false;
  } else {
    return r_.peek_error(ErrorCode::kExpectedListCommaOrEnd);
  }
  if (!peek) return r_.peek_error(ErrorCode::kEofWhileParsingValue);
  if (*peek == ']') return r_.peek_error(ErrorCode::kTrailingComma);
  return true;
}

// An empty optional means that the closing brace comes next and is left for end_map; the key "" is
// a present, empty string. The colon after a key is still unread on return.
JsonResult<std::optional<std::string>> JsonTextReader::MapAccess::next_key() {
  auto peek = r_.parse_whitespace();
  if (!peek) return r_.peek_error(ErrorCode::kEofWhileParsingObject);
  if (*peek == '}') return std::optional<std::string>();
  if (*peek == ',' && !first_) {
    r_.eat();
    peek = r_.parse_whitespace();
  } else if (first_) {
    first_ = false;
  } else {
    return r_.peek_error(ErrorCode::kExpectedObjectCommaOrEnd);
  }
  if (!peek) return r_.peek_error(ErrorCode::kEofWhileParsingValue);
  if (*peek == '"') {
    r_.eat();
    JSON_TRY_ASSIGN(std::string key, r_.parse_str());
    return std::optional<std::string>(std::move(key));
  }
  // A brace seen here can only follow a comma, because the check above has already returned for
  // one without it.
  return r_.peek_error(*peek == '}' ? ErrorCode::kTrailingComma : ErrorCode::kKeyMustBeAString);
}

}  // namespace tarvelin::records
