// Progress messages, provider state, the "open_file" payload, accounts, dates of birth and search options.

#include <gtest/gtest.h>

#include <limits>

#include "core/records7_cases.hpp"
#include "records/progress_records.hpp"

namespace tarvelin {
namespace {

using records7_test::expect_reads;
using records7_test::kTextOnly;
using records7_test::ReadCase;

// Checks the JSON that progress messages, provider states and the file payload are written as,
// then the reading of accounts, dates and search options. The writing tests compare records built
// in code with literal JSON, while the reading tests pass tables of inputs to expect_reads.
// Progress is a 32-bit float throughout, written with just the digits that float needs, and as
// null when it is not a finite number. Each test stands alone and shares no state with the others.
TEST(SendMassCallbackData, ProgressIsTheShareOfPartsQueued) {
  // One part of three gives 0.33333334, the shortest decimal that reads back as the same 32-bit
  // float. Zero of zero has no share and is written as null. Both counts at 65535, the top of
  // their 16-bit range, still give exactly 1.0.
  struct Case {
    std::uint16_t current, total;
    // Must be written as a whole number: the largest value, 18446744073709551615, would turn into
    // 18446744073709551616 if it passed through a double.
    std::uint64_t len;
    const char* json;
  } cases[] = {
      {1, 4, 1028,
       R"({"progress":0.25,"total_parts":4,"current_part_num":1,"actual_data_payload_len":1028})"},
      {4, 4, 17, R"({"progress":1.0,"total_parts":4,"current_part_num":4,"actual_data_payload_len":17})"},
      {1, 3, 4,
       R"({"progress":0.33333334,"total_parts":3,"current_part_num":1,"actual_data_payload_len":4})"},
      {65535, 65535, 18446744073709551615u,
       R"({"progress":1.0,"total_parts":65535,"current_part_num":65535,)"
       R"("actual_data_payload_len":18446744073709551615})"},
      {0, 0, 0, R"({"progress":null,"total_parts":0,"current_part_num":0,"actual_data_payload_len":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records::write_json(send_mass_progress(c.current, c.total, c.len)), c.json) << c.current;
  }
}

TEST(ProgressData, WrittenInFieldOrderWithNonFiniteProgressAsNull) {
  // JSON has no infinity or NaN, so both become null while the other two keys stay in place.
  // 0.1234f must come out as `0.1234`; widened to a double it would show further digits.
  struct Case {
    ProgressData data;
    const char* json;
  } cases[] = {
      {{0.5f, "downloading", "Packaging"},
       R"({"progress":0.5,"status":"downloading","status_text":"Packaging"})"},
      {{1.0f, "finished", "下载完成"}, R"({"progress":1.0,"status":"finished","status_text":"下载完成"})"},
      {{0.1234f, "downloading", "12.34%"},
       R"({"progress":0.1234,"status":"downloading","status_text":"12.34%"})"},
      {{std::numeric_limits<float>::infinity(), "x", ""},
       R"({"progress":null,"status":"x","status_text":""})"},
      {{std::numeric_limits<float>::quiet_NaN(), "x", ""},
       R"({"progress":null,"status":"x","status_text":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(records::write_json(c.data), c.json);
}

TEST(ProviderState, UnitStatesAsNamesFailureAsOneKeyObject) {
  // An empty optional is a case of its own and is written as null, not left out. The failure text
  // is escaped like any JSON string, quotes and line breaks included.
  struct Case {
    std::optional<ProviderState> state;
    const char* json;
  } cases[] = {
      {ProviderState::ready(), R"("Ready")"},
      {ProviderState::updating(), R"("Updating")"},
      {ProviderState::failed("boom"), R"({"Failed":"boom"})"},
      {ProviderState::failed("bad \"index\"\n"), R"({"Failed":"bad \"index\"\n"})"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records::write_json(c.state), c.json);
    // The tree and the direct writer are separate ways out, and both have to give the same text.
    EXPECT_EQ(records::to_json_value(c.state).dump(), c.json);
  }
}

TEST(FileOpen, KeysInOrderPathThenFileType) {
  EXPECT_EQ(records::write_json(FileOpen{"/home/u/Face 1.bin", "watchface"}),
            R"({"path":"/home/u/Face 1.bin","file_type":"watchface"})");
  // The tree has to keep insertion order. A plain nlohmann::json sorts its keys and would put
  // `file_type` before `path`.
  EXPECT_EQ(records::to_json_value(FileOpen{"a", "quickapp"}).dump(),
            R"({"path":"a","file_type":"quickapp"})");
}

TEST(Account, Forms) {
  constexpr const char* kAccount =
      R"({"id":"1","username":"u","avatar":"https://a/1.png","data":{"access_token":"t","refresh_token":"r"}})";
  // All four fields are required, though an empty `avatar` string is accepted. Inside `data` a
  // repeated key is no error and the last value wins, so `old` gives way to `new`; a record's own
  // fields are stricter. Withholding the value covers what is under `data`: a bare 5 in place of
  // the account is still quoted in its error.
  const ReadCase cases[] = {
      {kAccount, kAccount},
      {R"({"data":{"refresh_token":"r","access_token":"t"},"avatar":"https://a/1.png","username":"u","id":"1",)"
       R"("extra":true})",
       kAccount},
      {R"(["1","u","https://a/1.png",{"access_token":"t","refresh_token":"r"}])", kAccount},
      {R"({"id":"1","username":"u","avatar":"","data":{}})",
       R"({"id":"1","username":"u","avatar":"","data":{}})"},
      {R"({"id":"1","username":"u","avatar":"","data":{"k":"old","k":"new"}})",
       R"({"id":"1","username":"u","avatar":"","data":{"k":"new"}})", kTextOnly},
      {R"({"id":"1","username":"u","data":{}})", "missing field `avatar` at line 1 column 35"},
      {R"(["1","u",""])", "invalid length 3, expected struct Account with 4 elements at line 1 column 12"},
      {R"({"id":"1","username":"u","avatar":"","data":[]})",
       "invalid type: sequence, expected a map at line 1 column 44"},
      // The data holds tokens: the kind of value found is named, never the value.
      {R"({"id":"1","username":"u","avatar":"","data":"SECRET-TOKEN"})",
       "invalid type: string, expected a map at line 1 column 58"},
      {R"({"id":"1","username":"u","avatar":"","data":{"k":123456}})",
       "invalid type: integer, expected a string at line 1 column 55"},
      {R"({"id":"1","username":"u","avatar":"","data":{"k":{"a":"b"}}})",
       "invalid type: map, expected a string at line 1 column 49"},
      {R"({"id":"1","username":"u","avatar":"","data":{"k":null}})",
       "invalid type: null, expected a string at line 1 column 53"},
      {"5", "invalid type: integer `5`, expected struct Account at line 1 column 1"},
  };
  expect_reads<Account>(cases);
}

TEST(Dob, OptionalAndItsForms) {
  // The year may be missing or null in the object form, and both are written as null. The array
  // form cannot leave it out, since position alone tells the fields apart: `[12,31]` fails with
  // length 2, while `[null,12,31]` reads. A null in place of the whole date means no date.
  const ReadCase cases[] = {
      {"null", "null"},
      {R"({"month":1,"day":2})", R"({"year":null,"month":1,"day":2})"},
      {R"({"year":null,"month":1,"day":2})", R"({"year":null,"month":1,"day":2})"},
      {R"({"year":1990,"month":12,"day":31})", R"({"year":1990,"month":12,"day":31})"},
      {"[1990,12,31]", R"({"year":1990,"month":12,"day":31})"},
      {"[null,12,31]", R"({"year":null,"month":12,"day":31})"},
      {"[12,31]", "invalid length 2, expected struct Dob with 3 elements at line 1 column 7"},
      {R"({"year":1990,"month":12})", "missing field `day` at line 1 column 24"},
      {R"({"month":-1,"day":1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"("1990-12-31")", "invalid type: string \"1990-12-31\", expected struct Dob at line 1 column 12"},
  };
  expect_reads<std::optional<Dob>>(cases);
}

TEST(SearchConfig, EveryFieldOptional) {
  // Used as input and as output, which ties absent keys and explicit nulls to one result.
  constexpr const char* kEmpty = R"({"filter":null,"sort":null,"device":null})";
  // An empty object is enough, yet the array form still needs all three places: `[null,null]`
  // fails although each field is optional.
  const ReadCase cases[] = {
      {"{}", kEmpty},
      {kEmpty, kEmpty},
      {"[null,null,null]", kEmpty},
      {R"({"device":"o62","filter":"tag:clock"})", R"({"filter":"tag:clock","sort":null,"device":"o62"})"},
      {R"(["a","b","c"])", R"({"filter":"a","sort":"b","device":"c"})"},
      {"[null,null]", "invalid length 2, expected struct SearchConfig with 3 elements at line 1 column 11"},
      {R"({"sort":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"true", "invalid type: boolean `true`, expected struct SearchConfig at line 1 column 4"},
  };
  expect_reads<SearchConfig>(cases);
}

}  // namespace
}  // namespace tarvelin
