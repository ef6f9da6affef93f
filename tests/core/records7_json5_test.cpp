// The JSON5 reader: what it accepts beyond JSON, what the values become, and where malformed text fails.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "records/json5.hpp"

namespace tarvelin {
namespace {

// A scalar with its kind: "u:31", "i:-16", "f:0.5", "s:text"; containers as nlohmann writes them.
std::string describe(const nlohmann::json& v) {
  // The kind is part of the text because the same digits can come from different types: "1" read
  // as unsigned and as signed would otherwise look alike.
  switch (v.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("u:{}", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("i:{}", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      // A NaN can carry a sign, which fmt would print, so both `NaN` and `-NaN` are reduced to one
      // text.
      return std::isnan(d) ? "f:nan" : fmt::format("f:{}", d);
    }
    case nlohmann::json::value_t::string:
      // Takes the raw characters, not a dump, so the expected text shows the decoded string
      // without JSON escapes.
      return "s:" + v.get<std::string>();
    default:
      // nlohmann::json sorts object keys, so expected objects are in key order and not in the
      // order of the input.
      return v.dump();
  }
}

std::string parse(std::string_view text) {
  auto r = records::parse_json5(text);
  return r.ok() ? describe(*r) : r.error().plain_text();
}

// std::string and not a C string, because one expected result ends in a NUL character that a C
// string would cut off.
struct Case {
  std::string text;
  std::string result;
};

TEST(Json5, Numbers) {
  // An integer without a minus is unsigned, one with a minus is signed, even `-0`. Beyond the
  // 64-bit range it becomes a double: 18446744073709551615 stays exact, one more gives
  // 1.8446744073709552e+19. A value too small for a double becomes 0, one too large is an error.
  // The exponents at the ends of the signed 64-bit range would overflow if the digit count were
  // simply added to them. Errors point to the start of the number with its sign, so
  // `-1e99999999999999999999` after `[1, ` is at column 5.
  const Case cases[] = {
      {"0x1F", "u:31"},
      {"0XfF", "u:255"},
      {"-0x10", "i:-16"},
      {"+1", "u:1"},
      {"-7", "i:-7"},
      {".5", "f:0.5"},
      {"5.", "f:5"},
      {"-.5e1", "f:-5"},
      {"+.25", "f:0.25"},
      {"1e3", "f:1000"},
      {"1E-2", "f:0.01"},
      {"2e+2", "f:200"},
      {"0", "u:0"},
      {"-0", "i:0"},
      {"-0.0", "f:-0"},
      {"Infinity", "f:inf"},
      {"+Infinity", "f:inf"},
      {"-Infinity", "f:-inf"},
      {"NaN", "f:nan"},
      {"-NaN", "f:nan"},
      {"18446744073709551615", "u:18446744073709551615"},
      {"-9223372036854775808", "i:-9223372036854775808"},
      {"-9223372036854775809", "f:-9.223372036854776e+18"},
      {"18446744073709551616", "f:1.8446744073709552e+19"},
      {"0xFFFFFFFFFFFFFFFF", "u:18446744073709551615"},
      {"0x10000000000000000", "f:1.8446744073709552e+19"},
      {"1e-400", "f:0"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[1, -1e99999999999999999999]", "number out of range at line 1 column 5"},
      {"888888e9223372036854775807", "number out of range at line 1 column 1"},
      {"0.0001e-9223372036854775808", "f:0"},
      {"01", "invalid number at line 1 column 1"},
      {"0x", "invalid number at line 1 column 1"},
      {"0x1.5", "invalid number at line 1 column 1"},
      {"1.2.3", "invalid number at line 1 column 1"},
      {"1e", "invalid number at line 1 column 1"},
      {"1abc", "invalid number at line 1 column 1"},
      {".", "invalid number at line 1 column 1"},
      {"[+]", "invalid number at line 1 column 2"},
      {"-Infinityx", "invalid number at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

TEST(Json5, Strings) {
  const Case cases[] = {
      {"'it\\'s'", "s:it's"},
      {"\"it's\"", "s:it's"},
      {"'say \"hi\"'", "s:say \"hi\""},
      {"'\\x41\\u0042\\u00e9\\ud83d\\ude00'", "s:ABé😀"},
      {"'line \\\ncontinued'", "s:line continued"},
      {"'line \\\r\ncontinued'", "s:line continued"},
      {"'line \\\xE2\x80\xA8"
       "continued'",
       "s:line continued"},
      {"'\\b\\f\\n\\r\\t\\v\\0'", std::string("s:\b\f\n\r\t\v\0", 9)},
      {"'\\a\\q\\/\\\\'", "s:aq/\\"},
      {"'tab\there \xE2\x80\xA8 sep'", "s:tab\there \xE2\x80\xA8 sep"},
      {"''", "s:"},
      {"'abc", "a string is not closed at line 1 column 1"},
      {"['a', 'b\\", "a string is not closed at line 1 column 7"},
      {"'a\nb'", "a line break inside a string at line 1 column 3"},
      {"'a\rb'", "a line break inside a string at line 1 column 3"},
      {"'\\1'", "invalid escape at line 1 column 2"},
      {"'\\01'", "invalid escape at line 1 column 2"},
      {"'\\x4'", "invalid escape at line 1 column 2"},
      {"'\\u12'", "invalid escape at line 1 column 2"},
      {"'x\\ud800'", "a lone surrogate in a unicode escape at line 1 column 3"},
      {"'\\ud800\\u0041'", "a lone surrogate in a unicode escape at line 1 column 2"},
      {"'\\udc00'", "a lone surrogate in a unicode escape at line 1 column 2"},
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"'\xED\xA0\x80'", "invalid UTF-8 at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

TEST(Json5, ObjectsArraysCommentsAndWhitespace) {
  const Case cases[] = {
      {"// models\n{a: 1, 'b': \"two\", \"c\": [1, 2,], /* d */ d: null,}",
       R"({"a":1,"b":"two","c":[1,2],"d":null})"},
      {"{$a_1: 1, _b: true, café: false, \\u0061b: [], 名前: {}}",
       R"({"$a_1":1,"_b":true,"ab":[],"café":false,"名前":{}})"},
      {"{null: 1, true: 2, Infinity: 3}", R"({"Infinity":3,"null":1,"true":2})"},
      {"\xEF\xBB\xBF[1,\xC2\xA0"
       "2,\xE2\x80\xA8"
       "3\t\v\f]",
       "[1,2,3]"},
      {"[/**/1/***/,//x\n2 /* a\n b */]", "[1,2]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[,]", "unexpected character `,`, expected a value at line 1 column 2"},
      {"[1,,2]", "unexpected character `,`, expected a value at line 1 column 4"},
      {"{,}", "unexpected character `,`, expected an object key at line 1 column 2"},
      {"{a 1}", "unexpected character `1`, expected `:` at line 1 column 4"},
      {"{1: 2}", "unexpected character `1`, expected an object key at line 1 column 2"},
      {"{\\u0031: 2}", "invalid escape in an identifier at line 1 column 2"},
      {"{a\\x: 2}", "invalid escape in an identifier at line 1 column 3"},
      {"[1 2]", "unexpected character `2`, expected `,` or `]` at line 1 column 4"},
      {"{a:1 b:2}", "unexpected character `b`, expected `,` or `}` at line 1 column 6"},
      {"{a:1", "unexpected end of input, expected `,` or `}` at line 1 column 5"},
      {"[1,", "unexpected end of input, expected a value at line 1 column 4"},
      {"{a:1, a:2}", "duplicate key \"a\" at line 1 column 7"},
      {"{'a\\n':1, \"a\\n\":2}", "duplicate key \"a\\n\" at line 1 column 11"},
      {"{a: {b: 1, b: 1}}", "duplicate key \"b\" at line 1 column 12"},
      {"/* open", "a block comment is not closed at line 1 column 1"},
      {"[1] // done\n", "[1]"},
      {"[1] x", "unexpected character `x` after the value at line 1 column 5"},
      {"[1] /", "unexpected character `/` after the value at line 1 column 5"},
      {"/ 1", "unexpected character `/`, expected a value at line 1 column 1"},
      {"", "unexpected end of input, expected a value at line 1 column 1"},
      {"  // nothing\n", "unexpected end of input, expected a value at line 2 column 1"},
      {"tru", "unexpected `tru`, expected a value at line 1 column 1"},
      {"[undefined]", "unexpected `undefined`, expected a value at line 1 column 2"},
      {"[\x01]", "unexpected character U+0001, expected a value at line 1 column 2"},
      {"[\n  1,\n  @]", "unexpected character `@`, expected a value at line 3 column 3"},
      {"[1,\r\n2,\r\n?]", "unexpected character `?`, expected a value at line 3 column 1"},
      {"[1,\r2,\r?]", "unexpected character `?`, expected a value at line 3 column 1"},
      {"[\xE2\x80\xA8?]", "unexpected character `?`, expected a value at line 2 column 1"},
      {"['日本', ?]", "unexpected character `?`, expected a value at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

TEST(Json5, NestingIsBoundedNotOverflowed) {
  // The start of the dump is enough to show that 128 levels parse, since no error text begins with
  // brackets.
  EXPECT_EQ(parse(std::string(128, '[') + std::string(128, ']')).substr(0, 4), "[[[[");
  // One level more fails at the bracket that exceeds the limit, the 129th character.
  EXPECT_EQ(parse(std::string(129, '[') + std::string(129, ']')),
            "nesting deeper than 128 levels at line 1 column 129");
  // The object takes one level and `{a:` three columns. The next 127 brackets, in columns 4 to
  // 130, fill the limit, so the one at column 131 fails. The parser stops there and does not
  // recurse through the other brackets, which could exhaust the stack, and it never gets to report
  // the missing ends.
  EXPECT_EQ(parse("{a:" + std::string(100000, '[')), "nesting deeper than 128 levels at line 1 column 131");
}

}  // namespace
}  // namespace tarvelin
