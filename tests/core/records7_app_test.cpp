// Quick-app and watch-face records as the front end gets them and hands them back.

#include <gtest/gtest.h>

#include "core/records7_cases.hpp"
#include "records/app_records.hpp"

namespace tarvelin {
namespace {

using records7_test::expect_reads;
using records7_test::kTextOnly;
using records7_test::ReadCase;

// Each case pairs an input with either the JSON written back or the error text. Objects may list
// fields in any order and carry unknown ones, while arrays go by position and need all five
// elements. The columns count from 1 and point at the last character read: a missing field is
// noticed at the closing brace, a wrong value at its own end. 4294967296 is one more than a u32
// can hold.
TEST(AppInfo, Forms) {
  // Fields are written in this fixed order, which is why the array form and the reordered object
  // both come back as this text.
  constexpr const char* kApp =
      R"({"package_name":"com.a","fingerprint":[1,2,255],"version_code":3,"can_remove":true,"app_name":"A"})";
  const ReadCase cases[] = {
      {kApp, kApp},
      {R"(["com.a",[1,2,255],3,true,"A"])", kApp},
      {R"({"app_name":"A","extra":1,"can_remove":true,"version_code":3,"fingerprint":[1,2,255],)"
       R"("package_name":"com.a"})",
       kApp},
      {R"({"package_name":"com.a","fingerprint":[],"version_code":0,"can_remove":false,"app_name":""})",
       R"({"package_name":"com.a","fingerprint":[],"version_code":0,"can_remove":false,"app_name":""})"},
      {R"({"package_name":"com.a","fingerprint":[1,2],"version_code":3,"can_remove":true})",
       "missing field `app_name` at line 1 column 79"},
      {R"(["com.a",[],1,true])",
       "invalid length 4, expected struct AppInfo with 5 elements at line 1 column 19"},
      {R"({"package_name":"com.a","fingerprint":"AQI=","version_code":3,"can_remove":true,"app_name":"A"})",
       "invalid type: string \"AQI=\", expected a sequence at line 1 column 44"},
      {R"({"package_name":"com.a","fingerprint":[],"version_code":4294967296,"can_remove":true,"app_name":"A"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 66"},
      {R"({"package_name":"a","package_name":"b"})", "duplicate field `package_name` at line 1 column 34",
       kTextOnly},
      {"true", "invalid type: boolean `true`, expected struct AppInfo at line 1 column 4"},
  };
  expect_reads<AppInfo>(cases);
}

// Three fields are optional: left out of an object or given as null, they are written back as
// null, but an array must spell them out. The version is a u64 here, so 4294967296 and the maximum
// 18446744073709551615 pass and -1 does not.
TEST(WatchfaceInfo, Forms) {
  constexpr const char* kFull =
      R"({"id":"1","name":"n","is_current":true,"can_remove":false,"version_code":4294967296,"can_edit":true,)"
      R"("background_color":"#fff","background_image":"b.png","style":"s","background_image_list":["b.png"]})";
  constexpr const char* kWithoutOptionals =
      R"({"id":"1","name":"n","is_current":true,"can_remove":null,"version_code":null,"can_edit":null,)"
      R"("background_color":"","background_image":"","style":"","background_image_list":[]})";
  // Errors surface in reading order: the case with version -1 also lacks later fields, but the bad
  // value is reported first, at column 56, because missing fields only show once the object ends.
  const ReadCase cases[] = {
      {kFull, kFull},
      {kWithoutOptionals, kWithoutOptionals},
      {R"({"id":"1","name":"n","is_current":true,"background_color":"","background_image":"","style":"",)"
       R"("background_image_list":[],"unknown":{}})",
       kWithoutOptionals},
      {R"(["1","n",true,false,4294967296,true,"#fff","b.png","s",["b.png"]])", kFull},
      {R"(["1","n",true,null,null,null,"","","",[]])", kWithoutOptionals},
      {R"({"id":"1","name":"n","is_current":true,"version_code":18446744073709551615,"background_color":"",)"
       R"("background_image":"","style":"","background_image_list":[]})",
       R"({"id":"1","name":"n","is_current":true,"can_remove":null,"version_code":18446744073709551615,)"
       R"("can_edit":null,"background_color":"","background_image":"","style":"","background_image_list":[]})"},
      // The optional fields hold their places: nine elements are too few, and leaving out can_edit shifts
      // the texts into its place.
      {R"(["1","n",true,null,null,null,"","",""])",
       "invalid length 9, expected struct WatchfaceInfo with 10 elements at line 1 column 38"},
      {R"(["1","n",true,null,null,"","","",[]])",
       "invalid type: string \"\", expected a boolean at line 1 column 26"},
      {R"({"id":"1","name":"n","is_current":true,"background_color":"","background_image":"","style":""})",
       "missing field `background_image_list` at line 1 column 94"},
      {R"({"id":"1","name":"n","is_current":true,"version_code":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 56"},
      {R"({"id":"1","name":"n","is_current":true,"background_color":"","background_image":"","style":"",)"
       R"("background_image_list":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 120"},
      {"[]", "invalid length 0, expected struct WatchfaceInfo with 10 elements at line 1 column 2"},
      {R"("face")", "invalid type: string \"face\", expected struct WatchfaceInfo at line 1 column 6"},
  };
  expect_reads<WatchfaceInfo>(cases);
}

// What the front end received, passed back unchanged, is the same record.
TEST(WatchfaceInfo, ListRoundTripsThroughTheFrontEnd) {
  // The first face mixes filled fields with an absent can_edit and an empty image text, so null
  // and empty must stay distinct. The second sets nothing but its id and covers the defaults.
  std::vector<WatchfaceInfo> faces(2);
  faces[0] = {"a", "Alpha", true, true, 7, std::nullopt, "#000", "", "digital", {"x.png", "y.png"}};
  faces[1].id = "b";
  // The whole list is written at once but read back element by element from the parsed value, so
  // this covers reading from a JSON value and not from text.
  std::string sent = records::write_json(faces);
  auto list = nlohmann::json::parse(sent);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    auto back = records::read_json_value<WatchfaceInfo>(list[i]);
    // The result may only be dereferenced once it is known to hold a record.
    ASSERT_TRUE(back.ok()) << back.error().plain_text();
    EXPECT_EQ(*back, faces[i]);
  }
}

}  // namespace
}  // namespace tarvelin
