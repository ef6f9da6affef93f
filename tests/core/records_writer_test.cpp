// Compact and pretty JSON text, and the JSON value, all from one record declaration.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/record.hpp"

namespace tarvelin {
namespace {

// Has one member of each kind under test: a float, a string, a list, a map and an optional.
struct Progress {
  float progress = 0;
  std::string status;
  std::vector<std::string> list;
  std::map<std::string, std::string> data;
  std::optional<double> extra;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses its template, so the
// unnamed namespace is closed before it and reopened after.
template <>
struct records::Record<Progress> {
  static constexpr std::string_view name = "Progress";
  // The tuple order is the key order in the output, which the tests compare as exact text.
  static constexpr auto fields = std::tuple{
      field("progress", &Progress::progress), field("status", &Progress::status),
      field("list", &Progress::list), field("data", &Progress::data), field("extra", &Progress::extra)};
};

namespace {

TEST(RecordWriter, CompactAndPrettyLayouts) {
  Progress p{0.25f, "downloading", {"a", "b"}, {}, std::nullopt};
  EXPECT_EQ(records::write_json(p),
            R"({"progress":0.25,"status":"downloading","list":["a","b"],"data":{},"extra":null})");
  EXPECT_EQ(
      records::write_json(p, records::JsonLayout::kPretty),
      "{\n  \"progress\": 0.25,\n  \"status\": \"downloading\",\n  \"list\": [\n    \"a\",\n    \"b\"\n  ],\n"
      "  \"data\": {},\n  \"extra\": null\n}");
  // Swaps which container is empty: in the pretty layout an empty list or map stays on one line as
  // [] or {}, and a filled one gets a line per entry.
  p.list.clear();
  p.data = {{"k", "v"}};
  EXPECT_EQ(records::write_json(p, records::JsonLayout::kPretty),
            "{\n  \"progress\": 0.25,\n  \"status\": \"downloading\",\n  \"list\": [],\n  \"data\": {\n"
            "    \"k\": \"v\"\n  },\n  \"extra\": null\n}");
}

// The digits are the shortest that give the same float back: 0.1f prints as 0.1, and
// 123456789012.0f as 12345679 padded with zeros. 1e-6 and 1234567890123.0f are still written out,
// while 1e-7 and 12345678901234.0f take an exponent.
TEST(RecordWriter, SinglePrecisionShortestFormAndNonFiniteAsNull) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {0.25f, "0.25"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {123456789012.0f, "123456790000.0"},
      {1234567890123.0f, "1234568000000.0"},
      {12345678901234.0f, "1.2345679e13"},
      {1e15f, "1e15"},
      {3.4e38f, "3.4e38"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(records::write_json(c.in), c.out) << c.in;
}

// The limits for plain notation differ from those for float: here 1e-6 already takes an exponent,
// while 12345678901234.0 and 1e15 are written out.
TEST(RecordWriter, DoubleShortestForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1e-6, "1e-6"},
      {1e-5, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {12345678901234.0, "12345678901234.0"},
      {1e21, "1e21"},
      {1.2345e20, "1.2345e20"},
      {5e-324, "5e-324"},
      {0.3, "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(records::write_json(c.in), c.out) << c.in;
}

TEST(RecordWriter, StringEscapes) {
  struct Case {
    // A std::string and not a char pointer, because one input is a single NUL byte, at which a C
    // string would end.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain 中文", "\"plain 中文\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},  // invalid UTF-8 never reaches the output
  };
  for (const auto& c : cases) EXPECT_EQ(records::write_json(c.in), c.out) << c.in;
}

TEST(RecordWriter, JsonValueHasTheSameContent) {
  Progress p{0.5f, "s", {"a"}, {{"k", "v"}}, 2.5};
  nlohmann::ordered_json v = records::to_json_value(p);
  EXPECT_EQ(v.dump(), R"({"progress":0.5,"status":"s","list":["a"],"data":{"k":"v"},"extra":2.5})");
  // Parsing the written text must give the same value, which ties the two output paths together.
  EXPECT_EQ(v, nlohmann::ordered_json::parse(records::write_json(p)));
  // NaN has to become null in the value itself, not just when it is dumped to text.
  p.progress = std::nanf("");
  EXPECT_TRUE(records::to_json_value(p)["progress"].is_null());
}

}  // namespace
}  // namespace tarvelin
