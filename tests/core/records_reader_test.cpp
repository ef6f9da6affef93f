// The strict reader: every error text of the JSON reader, read from text (with its position) and from an
// already parsed value (without one).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/device_records.hpp"
#include "records/record.hpp"

namespace tarvelin {
namespace {

// Drives the record reader with broken, mistyped and incomplete JSON and compares the exact error
// texts. Mode, Inner and Sample are small test types, and the template specialisations below them
// tell the reader their names, their field order and which fields have defaults. text_error and
// value_error send an input down the text path or the parsed path and turn the outcome into one
// string, which the tables compare. The specialisations have to come after the types and before
// the first read of them. Several tables use MiWearState instead, whose key fields must not have
// their values quoted in errors.
enum class Mode { kOff, kOn, kAuto };

// Neither field is registered with a default, so both are required when an Inner is present. The
// initialiser of `flag` does not change that: `{"text":"t"}` fails with a missing `flag`.
struct Inner {
  std::string text;
  bool flag = false;
  // Needed by Sample, whose own defaulted comparison compares an optional Inner.
  friend bool operator==(const Inner&, const Inner&) = default;
};

// One field of each kind the record layer offers.
struct Sample {
  std::string id;                        // required
  std::optional<std::uint64_t> version;  // optional without default: absent when missing
  // The default is deliberately not zero in effect: a missing `level` must come back as -1, which
  // shows that the initialiser is used and not a value-initialised integer.
  std::int32_t level = -1;
  float ratio = 0.5f;
  std::vector<std::string> tags;
  std::map<std::string, std::string> data;
  std::optional<Inner> inner;
  // Defaults to the last enumerator, so a missing `mode` cannot be confused with the zero value,
  // kOff.
  Mode mode = Mode::kAuto;
  std::int64_t offset = 0;
  // Read and written as a list of numbers from 0 to 255, not as a string; 256 is refused as an
  // invalid value.
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

// Placed outside the unnamed namespace because an explicit specialisation must be declared in a
// namespace that encloses the template.
template <>
struct records::UnitEnum<Mode> {
  // Keep the names in the order of the enumerators: kAuto has the value 2, and `Auto` stands at
  // index 2. The match is case-sensitive, and unknown-variant errors list the names in this order.
  static constexpr std::array<std::string_view, 3> names{"Off", "On", "Auto"};
};

template <>
struct records::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  // Without kDefault, both the object form and the array form need both fields, as in
  // `["t",true]`.
  static constexpr auto fields = std::tuple{field("text", &Inner::text), field("flag", &Inner::flag)};
};

template <>
struct records::Record<Sample> {
  // Appears as it stands in error texts, for example `expected struct Sample with 10 elements`.
  static constexpr std::string_view name = "Sample";
  // The order here fixes both the order of the written keys and the positions in the array form,
  // so moving an entry changes the format. kDefault lets a field be missing in either form.
  // `version` lacks it: as an optional it may be missing from an object, but an array that ends
  // before its place is too short.
  static constexpr auto fields = std::tuple{
      field("id", &Sample::id),
      field("version", &Sample::version),
      field("level", &Sample::level, kDefault),
      field("ratio", &Sample::ratio, kDefault),
      field("tags", &Sample::tags, kDefault),
      field("data", &Sample::data, kDefault),
      field("inner", &Sample::inner, kDefault),
      field("mode", &Sample::mode, kDefault),
      field("offset", &Sample::offset, kDefault),
      field("bytes", &Sample::bytes, kDefault),
  };
};

namespace {

// Folds success and failure into one string so that a table needs a single expected column. The
// `OK ` prefix keeps a rewritten value from being mistaken for an error text.
template <class T>
std::string text_error(std::string_view text) {
  auto r = records::read_json<T>(text);
  return r.ok() ? "OK " + records::write_json(*r) : r.error().plain_text();
}

template <class T>
std::string value_error(std::string_view text) {
  // nlohmann's parse throws on malformed text, so only well-formed JSON may be passed in; the
  // syntax cases go through text_error alone. The parse also merges repeated keys before the
  // record reader sees them.
  auto r = records::read_json_value<T>(nlohmann::json::parse(text));
  return r.ok() ? "OK " + records::write_json(*r) : r.error().plain_text();
}

struct SyntaxCase {
  const char* input;
  const char* error;
};

// Broken JSON text, wherever it is: in a field, in a skipped value, at the top.
TEST(RecordReader, SyntaxErrorsCarryThePositionOfTheJsonReader) {
  // MiWearState knows `name` but not `x`, so the rows cover fields that are read as well as values
  // that are skipped. The wording can differ between the two: a comma before `}` in the record is
  // a `trailing comma`, while `[1,]` under `x` gives `expected value`. At the end of input the
  // column is the length of the text. An invalid byte is noticed once its string is complete:
  // `\xff` stands at column 10, and the error names column 11, the closing quote.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a" "b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name":})", "expected value at line 1 column 9"},
      {R"(["a","b",])", "trailing comma at line 1 column 10"},
      {R"(["a","b" "c"])", "expected `,` or `]` at line 1 column 10"},
      {R"({"x":[1,{"a":tru}]})", "expected ident at line 1 column 17"},
      {R"({"x":[1,{"a":nul)", "EOF while parsing a value at line 1 column 16"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e+})", "invalid number at line 1 column 9"},
      {R"({"max_frame_size":1.})", "invalid number at line 1 column 21"},
      {R"({"max_frame_size":1e400})", "number out of range at line 1 column 23"},
      {R"({"max_frame_size":1e2147483648})", "number out of range at line 1 column 30"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u12"})", "invalid escape at line 1 column 11"},
      {R"({"name":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      // A control character in a field's string counts itself; in a skipped string it does not.
      {"{\"name\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"x\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "duplicate field `name` at line 3 column 8"},
      {"{\n  \"bleservice\": {\n  }\n}", "missing field `recv` at line 3 column 3"},
      {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<MiWearState>(c.input), c.error) << c.input;
}

TEST(RecordReader, DeepNestingIsRefusedNotOverflowed) {
  // Deeper than the limit, so the reader has to give up at the 128th bracket instead of going on
  // through all 200.
  std::string deep(200, '[');
  records::JsonTextReader reader(deep);
  // Capturing a value as a tree is where the depth limit applies; the error already carries its
  // position in text().
  EXPECT_EQ(reader.deserialize_any().error().text(), "recursion limit exceeded at line 1 column 128");
  // A skipped value is walked without recursion.
  std::string skipped = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // `x` is no field of the record, so its 100000 nested lists are skipped. The brackets have to
  // balance, since skipped text is still checked for syntax.
  EXPECT_TRUE(records::read_json<MiWearState>(skipped).ok());
}

// One input with the expected outcome of both paths. The text path adds a position and the parsed
// path has none. A null from_value means that the row has no meaning for a parsed value.
struct TypeCase {
  const char* input;
  const char* from_text;
  const char* from_value;
};

// Values of the wrong kind or out of range, named as the JSON reader names them.
TEST(RecordReader, InvalidTypeAndValueTexts) {
  const TypeCase cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct MiWearState at line 1 column 3",
       "invalid type: string \"x\", expected struct MiWearState"},
      {"null", "invalid type: null, expected struct MiWearState at line 1 column 4",
       "invalid type: null, expected struct MiWearState"},
      {"true", "invalid type: boolean `true`, expected struct MiWearState at line 1 column 4",
       "invalid type: boolean `true`, expected struct MiWearState"},
      {"-5", "invalid type: integer `-5`, expected struct MiWearState at line 1 column 2",
       "invalid type: integer `-5`, expected struct MiWearState"},
      {"1.5", "invalid type: floating point `1.5`, expected struct MiWearState at line 1 column 3",
       "invalid type: floating point `1.5`, expected struct MiWearState"},
      {R"({"max_frame_size":512.0})",
       "invalid type: floating point `512.0`, expected u64 at line 1 column 23",
       "invalid type: floating point `512.0`, expected u64"},
      {R"({"max_frame_size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"network_mtu":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 20",
       "invalid value: integer `65536`, expected u16"},
      {R"({"network_mtu":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 17",
       "invalid value: integer `-1`, expected u16"},
      {R"({"network_mtu":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u16 at line 1 column 35",
       "invalid value: integer `-9223372036854775808`, expected u16"},
      {R"({"name":1.5e3})", "invalid type: floating point `1500.0`, expected a string at line 1 column 13",
       "invalid type: floating point `1500.0`, expected a string"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12",
       "invalid type: boolean `true`, expected a string"},
      {R"({"name":[]})", "invalid type: sequence, expected a string at line 1 column 8",
       "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8",
       "invalid type: map, expected a string"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
       "invalid type: null, expected a string"},
      {R"({"max_frame_size":"a\"b\\\n\r\t\u0001\u007f\u00ad\u0000é\u200b\u0301"})",
       "invalid type: string \"a\\\"b\\\\\\n\\r\\t\\u{1}\\u{7f}\\u{ad}\\0é\\u{200b}\\u{301}\", expected u64 "
       "at line "
       "1 column 70",
       "invalid type: string \"a\\\"b\\\\\\n\\r\\t\\u{1}\\u{7f}\\u{ad}\\0é\\u{200b}\\u{301}\", expected u64"},
      // Key material: the kind of value found is named, the value itself is not.
      {R"({"sec_keys":"x"})", "invalid type: string, expected struct SecurityKeys at line 1 column 15",
       "invalid type: string, expected struct SecurityKeys"},
      {R"({"sec_keys":{"enc_key":"ab"}})", "invalid type: string, expected a sequence at line 1 column 27",
       "invalid type: string, expected a sequence"},
      {R"({"sec_keys":{"enc_key":[1,-1]}})", "invalid value: integer, expected u8 at line 1 column 28",
       "invalid value: integer, expected u8"},
      {R"({"sec_keys":{"enc_key":[1,1.0]}})", "invalid type: floating point, expected u8 at line 1 column 29",
       "invalid type: floating point, expected u8"},
      {R"({"authkey":123})", "invalid type: integer, expected a string at line 1 column 14",
       "invalid type: integer, expected a string"},
      {R"({"bleservice":null})", "invalid type: null, expected struct MiWearBleCharaUuid at line 1 column 18",
       "invalid type: null, expected struct MiWearBleCharaUuid"},
      {R"({"bleservice":{"recv":1}})",
       "invalid type: integer `1`, expected a UUID string at line 1 column 23",
       "invalid type: integer `1`, expected a UUID string"},
  };
  // Both paths run on each row, so a change to one reader that the other does not follow shows up.
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<MiWearState>(c.input), c.from_text) << c.input;
    EXPECT_EQ(value_error<MiWearState>(c.input), c.from_value) << c.input;
  }
}

// Duplicates, missing fields and lengths: the record-level texts.
TEST(RecordReader, RecordLevelTexts) {
  // A repeated field is reported just before its colon: column 18 when the colon follows at once,
  // 21 when a blank stands in between. Blanks after a closing brace do not move a missing-field
  // error. MiWearState has eight fields, so the ninth element in the last row is too many: the
  // text path stops at its first character, column 113, and the parsed path reports the length 9.
  const TypeCase cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", nullptr},
      {R"({"name":"a" , "name" : "b"})", "duplicate field `name` at line 1 column 21", nullptr},
      {R"({"bleservice":{}})", "missing field `recv` at line 1 column 16", "missing field `recv`"},
      {R"({"bleservice":{"recv":"00000000000000000000000000000000"}  })",
       "missing field `sent` at line 1 column 57", "missing field `sent`"},
      {R"({"sec_keys":{}})", "missing field `enc_key` at line 1 column 14", "missing field `enc_key`"},
      {R"({"sec_keys":[[1],[2],[3]]})",
       "invalid length 3, expected struct SecurityKeys with 4 elements at line 1 column 25",
       "invalid length 3, expected struct SecurityKeys with 4 elements"},
      {R"({"bleservice":["00000000-0000-0000-0000-000000000000"]})",
       "invalid length 1, expected struct MiWearBleCharaUuid with 2 elements at line 1 column 54",
       "invalid length 1, expected struct MiWearBleCharaUuid with 2 elements"},
      {R"({"bleservice":[ ]})",
       "invalid length 0, expected struct MiWearBleCharaUuid with 2 elements at line 1 column 17",
       "invalid length 0, expected struct MiWearBleCharaUuid with 2 elements"},
      {R"(["a","b","c",{"recv":"00000000000000000000000000000000","sent":"00000000000000000000000000000000"},1,null,3,"d","e"])",
       "trailing characters at line 1 column 113", "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<MiWearState>(c.input), c.from_text) << c.input;
    // A parsed value cannot hold a key twice; the last one wins there.
    if (c.from_value) {
      EXPECT_EQ(value_error<MiWearState>(c.input), c.from_value) << c.input;
    }
  }
}

// A field can be required, optional without a default, or defaulted. The object form treats the
// last two alike when the key is missing, and the array form does not.
TEST(RecordReader, RequiredOptionalAndDefaultedFields) {
  // `["a",7,2]` fills `id`, `version` and `level`, and the other seven fields take their defaults.
  // A whole number is accepted for a float and written as `3.0`. The integer limits are exact:
  // 2147483648 is one past i32 and 9223372036854775808 one past i64, while the lowest i64 value
  // reads. A repeated key inside `data` keeps the last value, so `k` ends as `2`; unknown keys
  // such as `zz` may repeat freely.
  struct Case {
    const char* input;
    const char* result;
  } cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a"})",
       R"(OK {"id":"a","version":null,"level":-1,"ratio":0.5,"tags":[],"data":{},"inner":null,"mode":"Auto","offset":0,"bytes":[]})"},
      {R"({"id":"a","version":null,"zz":1,"zz":[1,{"q":2}]})",
       R"(OK {"id":"a","version":null,"level":-1,"ratio":0.5,"tags":[],"data":{},"inner":null,"mode":"Auto","offset":0,"bytes":[]})"},
      // In the array form an optional field without a default still needs its element.
      {R"(["a"])", "invalid length 1, expected struct Sample with 10 elements at line 1 column 5"},
      {R"(["a",7,2])",
       R"(OK {"id":"a","version":7,"level":2,"ratio":0.5,"tags":[],"data":{},"inner":null,"mode":"Auto","offset":0,"bytes":[]})"},
      {R"({"id":"a","inner":{"text":"t"}})", "missing field `flag` at line 1 column 30"},
      {R"({"id":"a","inner":["t",true],"mode":{"On":null},"ratio":3,"offset":-9223372036854775808})",
       R"(OK {"id":"a","version":null,"level":-1,"ratio":3.0,"tags":[],"data":{},"inner":{"text":"t","flag":true},"mode":"On","offset":-9223372036854775808,"bytes":[]})"},
      {R"({"id":"a","level":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
      {R"({"id":"a","offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
      {R"({"id":"a","ratio":"x"})", "invalid type: string \"x\", expected f32 at line 1 column 21"},
      {R"({"id":"a","data":{"k":"1","k":"2"}})",
       R"(OK {"id":"a","version":null,"level":-1,"ratio":0.5,"tags":[],"data":{"k":"2"},"inner":null,"mode":"Auto","offset":0,"bytes":[]})"},
      {R"({"id":"a","data":{"k":1}})", "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"id":"a","data":[]})", "invalid type: sequence, expected a map at line 1 column 17"},
      {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"id":"a","bytes":[0,255,256]})", "invalid value: integer `256`, expected u8 at line 1 column 28"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Sample>(c.input), c.result) << c.input;
}

TEST(RecordReader, UnitEnumForms) {
  // A variant is given either as its name or as an object with that name as its only key and null
  // as its value. When the shape is wrong the two paths word it differently: from text, `{}`, `1`,
  // `[]` and `null` all give `expected value`, while the parsed path can name what it found. A
  // second key is refused in text right after the first value, at column 10.
  const TypeCase cases[] = {
      {R"("On")", R"(OK "On")", R"(OK "On")"},
      {R"({"Off":null})", R"(OK "Off")", R"(OK "Off")"},
      {R"("on")", "unknown variant `on`, expected one of `Off`, `On`, `Auto` at line 1 column 4",
       "unknown variant `on`, expected one of `Off`, `On`, `Auto`"},
      {R"({"X":null})", "unknown variant `X`, expected one of `Off`, `On`, `Auto` at line 1 column 4",
       "unknown variant `X`, expected one of `Off`, `On`, `Auto`"},
      {R"({"On":1})", "invalid type: integer `1`, expected unit at line 1 column 7",
       "invalid type: integer `1`, expected unit"},
      {R"({"On":null,"Off":null})", "expected value at line 1 column 10",
       "invalid value: map, expected map with a single key"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map"},
      {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Mode>(c.input), c.from_text) << c.input;
    EXPECT_EQ(value_error<Mode>(c.input), c.from_value) << c.input;
  }
  // Cut-off input is told apart from a wrong shape: the missing brace is an end of input, not an
  // `expected value`. This and the next check use the text path only, because neither input can be
  // parsed into a value first.
  EXPECT_EQ(text_error<Mode>(R"({"On":null)"), "EOF while parsing an object at line 1 column 10");
  EXPECT_EQ(text_error<Mode>(R"({1:null})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 2");
}

// Hand-written codecs that must see a value before knowing its type can take it whole.
TEST(RecordReader, AnyValueIsCapturedAsATree) {
  // The first value of `a` holds each kind of JSON value but is replaced by the second. It still
  // has to be read in full, so the short result proves that the whole list was got through and
  // that the last repeated key wins.
  const char* text = R"({"a":[1,-2,1.5,"s",true,null,{"b":{}}],"a":"last"})";
  records::JsonTextReader reader(text);
  auto from_text = reader.deserialize_any();
  // The next line dereferences the result, so a failed capture must stop the test here.
  ASSERT_TRUE(from_text.ok());
  EXPECT_EQ(from_text->dump(), R"({"a":"last"})");
  // The same list as above, without a later key to replace it, so every kind of value is now
  // compared in the result.
  auto parsed = nlohmann::json::parse(R"([1,-2,1.5,"s",true,null,{"b":{}}])");
  records::JsonValueReader<nlohmann::json> value_reader(parsed);
  EXPECT_EQ(value_reader.deserialize_any()->dump(), parsed.dump());
  records::JsonTextReader broken(R"([1,{"b" 2}])");
  // A capture reports syntax errors inside nested values with their own position: the `2` where a
  // colon belongs is at column 9.
  EXPECT_EQ(broken.deserialize_any().error().text(), "expected `:` at line 1 column 9");
}

TEST(RecordReader, ParsedValueOfEitherJsonKind) {
  // The inner braces around `x` and `y` make an array: nlohmann builds an object from such a list
  // only when each element is itself a pair that starts with a string. Integer literals like 3 are
  // stored as signed numbers.
  nlohmann::ordered_json v = {{"id", "a"}, {"version", 3}, {"tags", {"x", "y"}}};
  // The fields not given here take their defaults, as they do from text.
  auto r = records::read_json_value<Sample>(v);
  ASSERT_TRUE(r.ok()) << r.error().plain_text();
  EXPECT_EQ(r->version, 3u);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));
  // Integers built in code are signed in nlohmann; they read by value all the same.
  nlohmann::json negative = {{"id", "a"}, {"version", -2}};
  // A negative number is still an integer, so it is an invalid value for u64 and not an invalid
  // type.
  EXPECT_EQ(records::read_json_value<Sample>(negative).error().plain_text(),
            "invalid value: integer `-2`, expected u64");
}

}  // namespace
}  // namespace tarvelin
