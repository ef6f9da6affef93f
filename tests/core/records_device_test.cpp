// MiWearState and its two nested records in their JSON forms.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/device_records.hpp"

namespace tarvelin {
namespace {

// Checks how a device state record goes to JSON and back, from text and from an already parsed
// value. The tests compare against this compact form of the default record or against a filled
// sample, and most failures are compared by their whole error text. The outer record has a default
// for each field, so it may be empty or cut short, while its two nested records need all of theirs
// once they are present. Values under the key fields must not show up in error texts.
constexpr const char* kDefaultCompact =
    R"({"name":"","addr":"","authkey":"","bleservice":{"recv":"00000000-0000-0000-0000-000000000000",)"
    R"("sent":"00000000-0000-0000-0000-000000000000"},"max_frame_size":0,"sec_keys":null,"network_mtu":0,)"
    R"("codename":""})";

// Without keys, `sec_keys` stays unset and is written as null, so callers cover both states of the
// optional with one sample.
MiWearState sample_state(bool with_keys) {
  MiWearState s;
  s.name = "Band 9";
  s.addr = "AA:BB:CC:DD:EE:FF";
  s.authkey = "00112233445566778899aabbccddeeff";
  // Uuid::parse returns a variant; std::get throws if it holds the error instead, so a bad literal
  // here ends the test rather than leaving a default UUID behind.
  s.bleservice.recv = std::get<Uuid>(Uuid::parse("0000005e-0000-1000-8000-00805f9b34fb"));
  s.bleservice.sent = std::get<Uuid>(Uuid::parse("0000005f-0000-1000-8000-00805f9b34fb"));
  s.max_frame_size = 244;
  // The four lists have different lengths, so a swap between any two of them shows up. 255 is the
  // largest byte value, and the last list is empty to cover that case too.
  if (with_keys) s.sec_keys = SecurityKeys{{1, 2, 255}, {0}, {9, 9, 9, 9}, {}};
  s.network_mtu = 800;
  s.codename = "o62";
  return s;
}

TEST(MiWearState, EmptyObjectAndEmptyArrayReadAsTheDefault) {
  // An empty array is a valid record because missing trailing elements take their defaults. Blanks
  // around and inside the braces change nothing.
  for (const char* in : {"{}", "[]", " { } "}) {
    auto r = read_miwear_state(in);
    // Stops before the dereference below, which needs a successful read.
    ASSERT_TRUE(r.ok()) << in << ": " << r.error().plain_text();
    EXPECT_EQ(*r, MiWearState{});
    EXPECT_EQ(write_miwear_state(*r, records::JsonLayout::kCompact), kDefaultCompact);
  }
}

TEST(MiWearState, RoundTripsWithAndWithoutSessionKeys) {
  for (bool keys : {false, true}) {
    MiWearState s = sample_state(keys);
    // The layout must not matter to the reader: with and without keys, both layouts have to give
    // back an equal record.
    for (auto layout : {records::JsonLayout::kCompact, records::JsonLayout::kPretty}) {
      auto back = read_miwear_state(write_miwear_state(s, layout));
      ASSERT_TRUE(back.ok()) << back.error().plain_text();
      EXPECT_EQ(*back, s);
    }
    // A plain nlohmann::json keeps its keys sorted, so `addr` comes before `name` here. This shows
    // that reading does not rely on the order in which fields were written.
    auto from_value = read_miwear_state_value(nlohmann::json(miwear_state_to_json(s)));
    ASSERT_TRUE(from_value.ok());
    EXPECT_EQ(*from_value, s);
  }
}

TEST(MiWearState, PrettyLayoutNestsByTwoSpaces) {
  MiWearState s = sample_state(true);
  // Each list element gets its own line, but an empty list stays `[]` on one line. There is no
  // line break after the last brace.
  EXPECT_EQ(write_miwear_state(s, records::JsonLayout::kPretty),
            "{\n"
            "  \"name\": \"Band 9\",\n"
            "  \"addr\": \"AA:BB:CC:DD:EE:FF\",\n"
            "  \"authkey\": \"00112233445566778899aabbccddeeff\",\n"
            "  \"bleservice\": {\n"
            "    \"recv\": \"0000005e-0000-1000-8000-00805f9b34fb\",\n"
            "    \"sent\": \"0000005f-0000-1000-8000-00805f9b34fb\"\n"
            "  },\n"
            "  \"max_frame_size\": 244,\n"
            "  \"sec_keys\": {\n"
            "    \"enc_key\": [\n      1,\n      2,\n      255\n    ],\n"
            "    \"dec_key\": [\n      0\n    ],\n"
            "    \"enc_nonce\": [\n      9,\n      9,\n      9,\n      9\n    ],\n"
            "    \"dec_nonce\": []\n"
            "  },\n"
            "  \"network_mtu\": 800,\n"
            "  \"codename\": \"o62\"\n"
            "}");
}

TEST(MiWearState, EdgeCases) {
  // Numbers are held to their type: 65536 is one past u16, and 512.0 is refused for u64 although
  // it is whole. A null is fine for the optional `sec_keys` but not for the record itself. A
  // repeated `recv` is refused at its key, so its value `x` is never checked as a UUID.
  struct Case {
    const char* input;
    const char* result;  // compact JSON of the record, or the error text
  } cases[] = {
      {R"({"bleservice":{}})", "missing field `recv` at line 1 column 16"},
      {R"({"bleservice":{"recv":"00000000000000000000000000000000"}})",
       "missing field `sent` at line 1 column 57"},
      {R"({"sec_keys":null})", kDefaultCompact},
      {R"({"sec_keys":{"enc_key":[],"dec_key":[],"enc_nonce":[]}})",
       "missing field `dec_nonce` at line 1 column 54"},
      {R"({"sec_keys":{"enc_key":[256],"dec_key":[],"enc_nonce":[],"dec_nonce":[]}})",
       "invalid value: integer, expected u8 at line 1 column 27"},
      {R"({"sec_keys":{"enc_key":"AAEC","dec_key":[],"enc_nonce":[],"dec_nonce":[]}})",
       "invalid type: string, expected a sequence at line 1 column 29"},
      {R"({"network_mtu":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 20"},
      {R"({"network_mtu":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 17"},
      {R"({"max_frame_size":512.0})",
       "invalid type: floating point `512.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"bleservice":{"recv":"00000000000000000000000000000000","recv":"x"}})",
       "duplicate field `recv` at line 1 column 63"},
      {R"({"sec_keys":{"dec_key":[],"dec_key":[]}})", "duplicate field `dec_key` at line 1 column 35"},
      {R"("watch")", "invalid type: string \"watch\", expected struct MiWearState at line 1 column 7"},
      {"7", "invalid type: integer `7`, expected struct MiWearState at line 1 column 1"},
      {"false", "invalid type: boolean `false`, expected struct MiWearState at line 1 column 5"},
      {"null", "invalid type: null, expected struct MiWearState at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = read_miwear_state(c.input);
    // A row that succeeds where an error was expected, or the reverse, fails with the actual JSON
    // or error text in the message.
    EXPECT_EQ(r.ok() ? write_miwear_state(*r, records::JsonLayout::kCompact) : r.error().plain_text(),
              c.result)
        << c.input;
  }
}

TEST(MiWearState, UnknownKeysDisappearOnRewrite) {
  // The unknown key appears twice with different kinds of value: repeats are an error only for
  // keys the record knows.
  auto r = read_miwear_state(R"({"name":"n","future":{"a":[1,2]},"future":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(write_miwear_state(*r, records::JsonLayout::kCompact).find("future"), std::string::npos);
  EXPECT_EQ(r->name, "n");
}

TEST(MiWearState, ShortArrayFillsLeadingFields) {
  auto r = read_miwear_state(R"(["Band","AA:BB"])");
  ASSERT_TRUE(r.ok());
  // Starts from the default record, so the comparison also proves that the six fields after `addr`
  // keep their defaults.
  MiWearState expected;
  expected.name = "Band";
  expected.addr = "AA:BB";
  EXPECT_EQ(*r, expected);
}

TEST(MiWearState, UuidsInEveryAcceptedFormAreWrittenCanonical) {
  // Four spellings of one UUID: upper case with hyphens, 32 bare digits, in braces, and with the
  // `urn:uuid:` prefix. Each has to end up as lower case with hyphens.
  const char* forms[] = {
      "0000FE95-0000-1000-8000-00805F9B34FB",
      "0000fe9500001000800000805f9b34fb",
      "{0000fe95-0000-1000-8000-00805f9b34fb}",
      "urn:uuid:0000FE95-0000-1000-8000-00805f9b34fb",
  };
  for (const char* form : forms) {
    // Puts the same spelling in both places, since `sent` is required as soon as `bleservice` is
    // present.
    std::string in = std::string(R"({"bleservice":{"recv":")") + form + R"(","sent":")" + form + R"("}})";
    auto r = read_miwear_state(in);
    ASSERT_TRUE(r.ok()) << form << ": " << r.error().plain_text();
    EXPECT_EQ(r->bleservice.recv.to_string(), "0000fe95-0000-1000-8000-00805f9b34fb");
    EXPECT_NE(write_miwear_state(*r, records::JsonLayout::kCompact)
                  .find(R"("recv":"0000fe95-0000-1000-8000-00805f9b34fb")"),
              std::string::npos);
  }
}

TEST(MiWearState, ReadFromParsedValueHasNoPosition) {
  auto r = read_miwear_state_value(nlohmann::json::parse(R"({"bleservice":{"recv":"nope","sent":"nope"}})"));
  // The `at 1` belongs to the UUID text and counts characters within `nope`, starting from one. It
  // is not a place in the JSON, which a parsed value no longer knows.
  EXPECT_EQ(r.error().plain_text(),
            "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
            "[0-9a-fA-F-], found `n` at 1");
  EXPECT_EQ(read_miwear_state_value(nlohmann::json("x")).error().plain_text(),
            "invalid type: string \"x\", expected struct MiWearState");
}

TEST(MiWearState, ErrorTextsNeverCarryKeyMaterial) {
  // The marker text stands in three places: where a byte list belongs, where the whole key record
  // belongs, and inside an array where `authkey` wants a string.
  const char* inputs[] = {
      R"({"sec_keys":{"enc_key":"c2VjcmV0","dec_key":[],"enc_nonce":[],"dec_nonce":[]}})",
      R"({"sec_keys":"c2VjcmV0"})",
      R"({"authkey":["c2VjcmV0"]})",
  };
  for (const char* in : inputs) {
    auto text = read_miwear_state(in);
    auto value = read_miwear_state_value(nlohmann::json::parse(in));
    // Both reads must really fail, or the searches below would have no error text to look through.
    ASSERT_FALSE(text.ok());
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(text.error().plain_text().find("c2VjcmV0"), std::string::npos) << text.error().plain_text();
    EXPECT_EQ(value.error().plain_text().find("c2VjcmV0"), std::string::npos) << value.error().plain_text();
  }
}

}  // namespace
}  // namespace tarvelin
