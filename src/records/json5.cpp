/*
 * Turns JSON5 text into an nlohmann::json value by recursive descent, with one cursor, pos_,
 * moving forward over a borrowed view. The whole text is first checked as UTF-8; then value()
 * picks a reader from the first character, and objects and arrays call value() again for what they
 * contain. Failure travels up as false while fail() keeps the message in error_, which parse()
 * turns into the returned error. Nothing resets the cursor, depth or error, so one parser object
 * serves one text.
 */
#include "records/json5.hpp"

#include "lib/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarvelin::records {
namespace {

// Bounds the recursion of value(), object() and array(), and so the stack they use. The message in
// enter() spells the number out, so both must change together.
constexpr int kMaxDepth = 128;

struct CodePoint {
  char32_t c;
  std::size_t len;
};

// The UTF-8 sequence at s[i]; the input has been checked to be valid UTF-8.
CodePoint decode(std::string_view s, std::size_t i) {
  // No bounds check here: the reads of b(1) to b(3) rely on the UTF-8 check in parse() and on i
  // standing at the first byte of a character.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c < 0xE0) return {static_cast<char32_t>((c & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  // For the bytes E2 80 A8 this gives 0x2000 | 0x00 | 0x28 = U+2028, with length 3.
  if (c < 0xF0) return {static_cast<char32_t>((c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
  return {static_cast<char32_t>((c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)),
          4};
}

// Decides where a // comment ends, what a backslash can continue over in a string, and where
// fail() starts a new line.
bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Whitespace: the JSON5 set, which is ECMAScript's (the space separators among them).
bool is_space(char32_t c) {
  return c == '\t' || c == '\v' || c == '\f' || c == ' ' || c == 0xA0 || c == 0xFEFF || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 || is_line_terminator(c);
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Identifiers: ASCII letters, "$", "_" and, without a Unicode table at hand, every other non-space
// character beyond ASCII.
bool is_ident_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' ||
         (c >= 0x80 && !is_space(c));
}

bool is_ident_part(char32_t c) { return is_ident_start(c) || is_digit(c); }

// The last return takes whatever is left as A to F, so callers must have tested the character with
// is_hex_digit first.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

class Json5Parser {
 public:
  explicit Json5Parser(std::string_view text) : s_(text) {}

  Result<nlohmann::json> parse() {
    // Must come before any other step, since decode() trusts the bytes. Reporting the fault is
    // still possible because fail() decodes just the part before `bad`.
    if (std::size_t bad = first_invalid_utf8(s_); bad != std::string_view::npos) {
      fail(bad, "invalid UTF-8");
      return error();
    }
    nlohmann::json out;
    // The short circuit stops at the first failure, so its message is the one returned.
    if (!skip() || !value(out) || !skip()) return error();
    // For `1 2` the cursor stands at the 2, and the error names column 3.
    if (pos_ < s_.size()) {
      fail(pos_, "unexpected " + describe_here() + " after the value");
      return error();
    }
    return out;
  }

 private:
  // Reads error_ without a test, so it may be called only after fail() has run.
  CoreError error() const { return CoreError::library(*error_); }

  [[nodiscard]] bool at_end() const { return pos_ >= s_.size(); }
  // The '\0' at the end matches no token, so callers can compare without a bounds check. A NUL
  // character in the text looks the same, which is why code that decodes next asks at_end() as
  // well.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : s_[pos_]; }
  [[nodiscard]] bool looking_at(std::string_view word) const { return s_.substr(pos_).starts_with(word); }

  // Whitespace and comments.
  bool skip() {
    while (!at_end()) {
      CodePoint cp = decode(s_, pos_);
      if (is_space(cp.c)) {
        pos_ += cp.len;
      } else if (looking_at("//")) {
        while (!at_end() && !is_line_terminator(decode(s_, pos_).c)) pos_ += decode(s_, pos_).len;
      } else if (looking_at("/*")) {
        std::size_t close = s_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return fail(pos_, "a block comment is not closed");
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool value(nlohmann::json& out) {
    switch (peek()) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"':
      case '\'': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      default:
        break;
    }
    char c = peek();
    // At the end of input c is '\0', which passes neither this test nor the next and ends in
    // "unexpected end of input, expected a value".
    if (is_digit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') return number(out);
    if (!at_end() && is_ident_start(decode(s_, pos_).c)) return literal(out);
    return fail_expected("a value");
  }

  // Counts open objects and arrays: the 128th level is accepted and the 129th fails at its own
  // bracket. The readers lower depth_ only when they succeed, which is enough because a failure
  // ends the whole parse.
  bool enter(std::size_t at) {
    if (++depth_ > kMaxDepth) return fail(at, "nesting deeper than 128 levels");
    return true;
  }

  bool object(nlohmann::json& out) {
    if (!enter(pos_)) return false;
    ++pos_;
    out = nlohmann::json::object();
    if (!skip()) return false;
    // Testing for the brace at the top of each round covers both `{}` and a trailing comma as in
    // `{a:1,}`. A lone comma, `{,}`, fails in key(). At the end of input key() also fails, so the
    // loop cannot run on.
    while (peek() != '}') {
      std::size_t key_at = pos_;
      std::string k;
      if (!key(k) || !skip()) return false;
      if (out.contains(k)) return fail(key_at, "duplicate key " + tarvelin::quoted(k));
      if (peek() != ':') return fail_expected("`:`");
      ++pos_;
      nlohmann::json v;
      if (!skip() || !value(v) || !skip()) return false;
      out[k] = std::move(v);
      if (peek() == ',') {
        ++pos_;
        if (!skip()) return false;
      } else if (peek() != '}') {
        return fail_expected("`,` or `}`");
      }
    }
    ++pos_;
    --depth_;
    return true;
  }

  bool array(nlohmann::json& out) {
    if (!enter(pos_)) return false;
    ++pos_;
    out = nlohmann::json::array();
    if (!skip()) return false;
    // Works as in object(): `[1,]` holds one element, while `[,]` fails because value() finds a
    // comma.
    while (peek() != ']') {
      nlohmann::json v;
      if (!value(v) || !skip()) return false;
      out.push_back(std::move(v));
      if (peek() == ',') {
        ++pos_;
        if (!skip()) return false;
      } else if (peek() != ']') {
        return fail_expected("`,` or `]`");
      }
    }
    ++pos_;
    --depth_;
    return true;
  }

  bool key(std::string& out) {
    if (peek() == '"' || peek() == '\'') return string(out);
    if (at_end() || !(is_ident_start(decode(s_, pos_).c) || peek() == '\\'))
      return fail_expected("an object key");
    bool first = true;
    while (!at_end()) {
      std::size_t at = pos_;
      char32_t c;
      if (peek() == '\\') {
        if (!looking_at("\\u") || !hex4(pos_ + 2)) return fail(at, "invalid escape in an identifier");
        c = static_cast<char32_t>(read_hex(pos_ + 2, 4));
        // Needed because is_ident_start accepts nearly everything beyond ASCII, surrogates
        // included, and a surrogate alone is no character to encode.
        if (c >= 0xD800 && c <= 0xDFFF) return fail(at, "invalid escape in an identifier");
        if (first ? !is_ident_start(c) : !is_ident_part(c))
          return fail(at, "invalid escape in an identifier");
        pos_ += 6;
      } else {
        CodePoint cp = decode(s_, pos_);
        if (first ? !is_ident_start(cp.c) : !is_ident_part(cp.c)) break;
        c = cp.c;
        pos_ += cp.len;
      }
      append_utf8(out, c);
      first = false;
    }
    return true;
  }

  // true, false, null, Infinity, NaN.
  bool literal(nlohmann::json& out) {
    // The whole word is taken before it is compared, so `nullable` is refused as one word instead
    // of being read as null with something left over.
    std::size_t start = pos_;
    while (!at_end() && is_ident_part(decode(s_, pos_).c)) pos_ += decode(s_, pos_).len;
    std::string_view word = s_.substr(start, pos_ - start);
    if (word == "true") {
      out = true;
    } else if (word == "false") {
      out = false;
    } else if (word == "null") {
      out = nullptr;
    } else if (word == "Infinity") {
      out = std::numeric_limits<double>::infinity();
    } else if (word == "NaN") {
      out = std::numeric_limits<double>::quiet_NaN();
    } else {
      return fail(start, "unexpected `" + std::string(word) + "`, expected a value");
    }
    return true;
  }

  [[nodiscard]] bool hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return false;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!is_hex_digit(static_cast<unsigned char>(s_[at + k]))) return false;
    }
    return true;
  }

  // Expects n hex digits already checked by the caller, and at most 8 of them, as more would shift
  // the first ones out of 32 bits. The digits 4 and 1 give 4 << 4 | 1 = 0x41.
  [[nodiscard]] std::uint32_t read_hex(std::size_t at, std::size_t n) const {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 4 | static_cast<std::uint32_t>(hex_value(s_[at + k]));
    return v;
  }

  // Appends to `out` without clearing it. An unclosed string is reported at its opening quote,
  // which says more than the end of the text would.
  bool string(std::string& out) {
    char quote = peek();
    std::size_t open = pos_++;
    for (;;) {
      if (at_end()) return fail(open, "a string is not closed");
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out, open)) return false;
      } else if (c == '\n' || c == '\r') {
        return fail(pos_, "a line break inside a string");
      } else {
        std::size_t len = decode(s_, pos_).len;
        out.append(s_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  // At a backslash inside the string opened at `open`.
  bool escape(std::string& out, std::size_t open) {
    std::size_t at = pos_++;
    if (at_end()) return fail(open, "a string is not closed");
    char c = s_[pos_];
    switch (c) {
      case 'b':
        return one(out, '\b');
      case 'f':
        return one(out, '\f');
      case 'n':
        return one(out, '\n');
      case 'r':
        return one(out, '\r');
      case 't':
        return one(out, '\t');
      case 'v':
        return one(out, '\v');
      case '0':
        // \0 means NUL only when no digit follows, so `\01` cannot be taken for an octal escape.
        if (pos_ + 1 < s_.size() && is_digit(static_cast<unsigned char>(s_[pos_ + 1]))) {
          return fail(at, "invalid escape");
        }
        return one(out, '\0');
      case 'x':
        if (pos_ + 2 >= s_.size() || !is_hex_digit(static_cast<unsigned char>(s_[pos_ + 1])) ||
            !is_hex_digit(static_cast<unsigned char>(s_[pos_ + 2]))) {
          return fail(at, "invalid escape");
        }
        // The two digits name a code point, not a raw byte: \xe9 is stored as the two UTF-8 bytes
        // C3 A9.
        append_utf8(out, read_hex(pos_ + 1, 2));
        pos_ += 3;
        return true;
      case 'u':
        return unicode_escape(out, at);
      default:
        break;
    }
    // Covers 1 to 9, as 0 has its own case. Any other character left stands for itself, so \'
    // gives a quote and \q gives q.
    if (is_digit(static_cast<unsigned char>(c))) return fail(at, "invalid escape");
    CodePoint cp = decode(s_, pos_);
    pos_ += cp.len;
    // CR and LF after one backslash are a single line break; without this step the LF would be met
    // as a bare line break and fail the string.
    if (cp.c == '\r' && peek() == '\n') ++pos_;
    // A line terminator after the backslash continues the string on the next line.
    if (!is_line_terminator(cp.c)) append_utf8(out, cp.c);
    return true;
  }

  bool one(std::string& out, char c) {
    out += c;
    ++pos_;
    return true;
  }

  // At the "u" of a \uXXXX escape whose backslash is at `at`; a surrogate pair makes one character.
  bool unicode_escape(std::string& out, std::size_t at) {
    if (!hex4(pos_ + 1)) return fail(at, "invalid escape");
    char32_t unit = read_hex(pos_ + 1, 4);
    pos_ += 5;
    // A low half is valid only as the second unit of a pair, and that one is consumed below.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(at, "a lone surrogate in a unicode escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!looking_at("\\u") || !hex4(pos_ + 2)) return fail(at, "a lone surrogate in a unicode escape");
      char32_t low = read_hex(pos_ + 2, 4);
      if (low < 0xDC00 || low > 0xDFFF) return fail(at, "a lone surrogate in a unicode escape");
      pos_ += 6;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool number(nlohmann::json& out) {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (peek() == '-' || peek() == '+') ++pos_;
    if (looking_at("Infinity") || looking_at("NaN")) {
      bool inf = looking_at("Infinity");
      pos_ += inf ? 8 : 3;
      double v = inf ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      out = negative ? -v : v;
      return number_ends(start);
    }
    // Hexadecimal must be tried before decimal, which would read the 0 and then fail at the x.
    if (looking_at("0x") || looking_at("0X")) return hex_number(out, start, negative);
    return decimal_number(out, start, negative);
  }

  // A number may not run into a name, a digit or a further point.
  bool number_ends(std::size_t start) {
    if (!at_end() && (peek() == '.' || is_ident_part(decode(s_, pos_).c)))
      return fail(start, "invalid number");
    return true;
  }

  bool hex_number(nlohmann::json& out, std::size_t start, bool negative) {
    pos_ += 2;
    std::size_t digits = pos_;
    std::uint64_t u = 0;
    double d = 0;
    bool overflow = false;
    while (!at_end() && is_hex_digit(static_cast<unsigned char>(peek()))) {
      int h = hex_value(s_[pos_++]);
      // Tested before the shift: if any of the top four bits are set, the shift would lose them.
      // Sixteen F digits still fit, a seventeenth sets the flag. Leading zeros never do, and d
      // carries the approximate value alongside.
      if (u > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
      u = u << 4 | static_cast<std::uint64_t>(h);
      d = d * 16 + h;
    }
    if (pos_ == digits) return fail(start, "invalid number");
    if (!number_ends(start)) return false;
    set_integer(out, overflow, u, d, negative);
    return true;
  }

  // Non-negative values are stored unsigned and negative ones signed; what fits neither becomes
  // the double d. So -9223372036854775809 turns into floating point, and -0 becomes the integer 0.
  static void set_integer(nlohmann::json& out, bool overflow, std::uint64_t u, double d, bool negative) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (overflow || (negative && u > kMinMagnitude)) {
      out = negative ? -d : d;
    } else if (!negative) {
      out = u;
    } else {
      // The magnitude 2^63 has no positive int64 counterpart to negate, so the smallest value is
      // written directly.
      out = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
    }
  }

  std::string_view digits() {
    std::size_t from = pos_;
    while (!at_end() && is_digit(static_cast<unsigned char>(peek()))) ++pos_;
    return s_.substr(from, pos_ - from);
  }

  bool decimal_number(nlohmann::json& out, std::size_t start, bool negative) {
    std::string_view whole = digits();
    // `0` and `0.5` pass, `01` does not.
    if (whole.size() > 1 && whole[0] == '0') return fail(start, "invalid number");
    std::string_view fraction;
    bool point = peek() == '.';
    if (point) {
      ++pos_;
      fraction = digits();
    }
    // One side of the point may be empty, as in `5.` and `.5`, but not both.
    if (whole.empty() && fraction.empty()) return fail(start, "invalid number");
    std::string_view exponent;
    bool has_exponent = peek() == 'e' || peek() == 'E';
    if (has_exponent) {
      std::size_t exp_start = ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits().empty()) return fail(start, "invalid number");
      exponent = s_.substr(exp_start, pos_ - exp_start);
    }
    if (!number_ends(start)) return false;
    // A plain integer too large for 64 bits, such as 18446744073709551616, leaves from_chars with
    // an error and goes on to set_float.
    if (!point && !has_exponent) {
      std::uint64_t u = 0;
      auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), u);
      if (ec == std::errc()) {
        set_integer(out, false, u, static_cast<double>(u), negative);
        return true;
      }
    }
    return set_float(out, start, negative, whole, fraction, exponent);
  }

  bool set_float(nlohmann::json& out, std::size_t start, bool negative, std::string_view whole,
                 std::string_view fraction, std::string_view exponent) {
    // Fills the empty parts so that one form is parsed: `.5` becomes "0.5e0" and `5.` becomes
    // "5.0e0". The sign is left out and applied to the result.
    const std::string text =
        fmt::format("{}.{}e{}", whole.empty() ? "0" : whole, fraction.empty() ? "0" : fraction,
                    exponent.empty() ? "0" : exponent);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars reports this for both extremes: 1e400 is refused, while 1e-400 becomes zero and
    // keeps its sign.
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_positive(whole, fraction, exponent)) return fail(start, "number out of range");
      v = 0;
    } else if (ec != std::errc()) {
      return fail(start, "invalid number");
    }
    out = negative ? -v : v;
    return true;
  }

  // Whether a number out of range is too large (rather than too small to tell from zero).
  static bool magnitude_positive(std::string_view whole, std::string_view fraction,
                                 std::string_view exponent) {
    long long exp = 0;
    if (!exponent.empty()) {
      // from_chars accepts no leading plus for integers, so it is removed. If the exponent is too
      // long even for long long, its sign alone decides.
      std::string_view e = exponent.front() == '+' ? exponent.substr(1) : exponent;
      auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), exp);
      if (ec != std::errc()) return e.front() != '-';
    }
    // Only the sign of the sum counts, and digit counts stay far below this: adding one cannot overflow.
    constexpr long long kBound = 1LL << 48;
    exp = std::clamp(exp, -kBound, kBound);
    std::size_t lead = whole.find_first_not_of('0');
    // Adds the digits before the point to the exponent: 1e400 gives 400 + 1 > 0, too large. With a
    // zero whole part the fraction's leading zeros are subtracted instead, so 0.001e-400 gives
    // -402, too small.
    if (lead != std::string_view::npos) return exp + static_cast<long long>(whole.size() - lead) > 0;
    std::size_t zeros = fraction.find_first_not_of('0');
    return exp - static_cast<long long>(zeros == std::string_view::npos ? 0 : zeros) > 0;
  }

  // "character `x`", "character U+0007" or "end of input", for what is at the current position.
  [[nodiscard]] std::string describe_here() const {
    if (at_end()) return "end of input";
    CodePoint cp = decode(s_, pos_);
    // Spaces and control characters are named by number because they would be invisible between
    // the backquotes.
    if ((cp.c > 0x20 && cp.c < 0x7F) || (cp.c >= 0xA0 && !is_space(cp.c))) {
      return "character `" + std::string(s_.substr(pos_, cp.len)) + "`";
    }
    return fmt::format("character U+{:04X}", static_cast<std::uint32_t>(cp.c));
  }

  bool fail_expected(std::string_view what) {
    return fail(pos_, "unexpected " + describe_here() + ", expected " + std::string(what));
  }

  // Returns false in every case so that callers can write `return fail(...)`. The line and column
  // are counted from the start of the text here, which spares the cursor from tracking them; `at`
  // must be the start of a character, with valid UTF-8 before it.
  bool fail(std::size_t at, const std::string& what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at;) {
      CodePoint cp = decode(s_, i);
      i += cp.len;
      if (cp.c == '\r' && i < at && s_[i] == '\n') continue;  // CRLF ends one line, at its LF
      if (is_line_terminator(cp.c)) {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = fmt::format("{} at line {} column {}", what, line, column);
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

// The parser borrows `text` only during this call; the returned value owns its strings.
Result<nlohmann::json> parse_json5(std::string_view text) { return Json5Parser(text).parse(); }

}  // namespace tarvelin::records
