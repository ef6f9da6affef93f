// Answers of the account service, the health cloud and the forum, and the token the front end keeps.

#include <gtest/gtest.h>

#include "core/records7_cases.hpp"
#include "records/cloud_records.hpp"

namespace tarvelin {
namespace {

using records7_test::expect_reads;
using records7_test::from_value;
using records7_test::kTextOnly;
using records7_test::ReadCase;

// Tables of input and expected output go through expect_reads, which reads each input as JSON text
// and, unless the row is marked kTextOnly, again as a value parsed by nlohmann. A read that
// succeeds is compared as compact JSON, so one row checks the defaults and the written key order
// along with the reading. A read that fails is compared by its error text, with a position from
// the text reader and without one from the value reader. Two checks stand outside the tables: one
// erases required keys in turn, the other writes a token as a value.
TEST(ServiceLoginRespone, Forms) {
  // An empty string counts as present, a missing key does not. That a field is missing is known
  // only once the object ends, so `{}` reports its closing brace at column 2; a wrong scalar
  // reports its own last character, column 13 for the null.
  const ReadCase cases[] = {
      {R"({"_sign":"abc","qs":"x"})", R"({"_sign":"abc"})"},
      {R"(["abc"])", R"({"_sign":"abc"})"},
      {R"({"_sign":""})", R"({"_sign":""})"},
      {"{}", "missing field `_sign` at line 1 column 2"},
      {R"({"_sign":null})", "invalid type: null, expected a string at line 1 column 13"},
  };
  expect_reads<ServiceLoginRespone>(cases);
}

// Holds exactly the six keys the record cannot do without. A key added here without need would
// change kMinimalWritten; a required key left out would make both tests that use it fail.
constexpr const char* kMinimalAuth =
    R"({"code":0,"securityStatus":0,"result":"ok","location":"https://l","pwd":1,"child":0})";

TEST(ServiceLoginAuthRespone, Forms) {
  // The ten fields absent from kMinimalAuth come out as empty strings, zeros and, for
  // notificationUrl, null.
  constexpr const char* kMinimalWritten =
      R"({"qs":"","ssecurity":"","code":0,"passToken":"","description":"","securityStatus":0,"nonce":0,)"
      R"("userId":0,"cUserId":"","result":"ok","psecurity":"","location":"https://l","pwd":1,"child":0,)"
      R"("desc":"","notificationUrl":null})";
  // Serves as input and as expected output, so its keys must stand in field order. nonce is the
  // largest 64-bit unsigned value, which a detour through a double would change; userId is the
  // largest 32-bit one.
  constexpr const char* kFull =
      R"({"qs":"q","ssecurity":"s","code":70016,"passToken":"p","description":"bad","securityStatus":4,)"
      R"("nonce":18446744073709551615,"userId":4294967295,"cUserId":"c","result":"error","psecurity":"ps",)"
      R"("location":"","pwd":0,"child":0,"desc":"d","notificationUrl":"https://verify"})";
  // The length in an array error is the zero-based index of the first required field without an
  // element. In `["q","s",0]` the elements fill indexes 0 to 2, passToken and description take
  // their defaults at 3 and 4, and securityStatus at 5 gives `invalid length 5`. A bad value ends
  // the read at once, so `"code":-1` is reported before the fields still missing.
  const ReadCase cases[] = {
      {kMinimalAuth, kMinimalWritten},
      {kFull, kFull},
      {R"({"code":0,"securityStatus":0,"result":"ok","location":"https://l","pwd":1,"child":0,)"
       R"("notificationUrl":null})",
       kMinimalWritten},
      {R"(["q","s",70016,"p","bad",4,18446744073709551615,4294967295,"c","error","ps","",0,0,"d",)"
       R"("https://verify"])",
       kFull},
      // In the array form a defaulted field may be left out at the end, but notificationUrl needs its
      // element.
      {R"(["","",0,"","",0,0,0,"","ok","","https://l",1,0,"",null])", kMinimalWritten},
      {R"(["","",0,"","",0,0,0,"","ok","","https://l",1,0])",
       "invalid length 15, expected struct ServiceLoginAuthRespone with 16 elements at line 1 column 48"},
      {R"(["q","s",0])",
       "invalid length 5, expected struct ServiceLoginAuthRespone with 16 elements at line 1 "
       "column 11"},
      {R"({"code":-1,"securityStatus":0})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"code":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"code":"0"})", "invalid type: string \"0\", expected u32 at line 1 column 11"},
      {R"({"nonce":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      // A defaulted field still refuses null; a credential's value is never shown.
      {R"({"qs":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"ssecurity":12345})", "invalid type: integer, expected a string at line 1 column 18"},
      {R"({"passToken":"x","passToken":"y"})", "duplicate field `passToken` at line 1 column 28", kTextOnly},
  };
  expect_reads<ServiceLoginAuthRespone>(cases);
}

TEST(ServiceLoginAuthRespone, EachRequiredFieldMissingIsNamed) {
  for (const char* key : {"code", "securityStatus", "result", "location", "pwd", "child"}) {
    // Parsed anew on each pass, so that exactly one key is missing.
    auto value = nlohmann::ordered_json::parse(kMinimalAuth);
    value.erase(key);
    EXPECT_EQ(from_value<ServiceLoginAuthRespone>(value.dump()), "missing field `" + std::string(key) + "`");
  }
}

TEST(MiAccountToken, ReadFromArgumentAndWrittenAsValue) {
  const ReadCase cases[] = {
      {R"({"ssecurity":"s","service_token":"t","c_user_id":"u","extra":[1]})",
       R"({"ssecurity":"s","service_token":"t","c_user_id":"u"})"},
      {R"({"ssecurity":"s","service_token":"t"})", "missing field `c_user_id` at line 1 column 37"},
      {R"({"ssecurity":"s","service_token":99,"c_user_id":"u"})",
       "invalid type: integer, expected a string at line 1 column 35"},
      {R"(["s","t"])", "invalid length 2, expected struct MiAccountToken with 3 elements at line 1 column 9"},
  };
  expect_reads<MiAccountToken>(cases);
  // The key order shows that the value keeps insertion order; one that sorts its keys would put
  // c_user_id first.
  EXPECT_EQ(records::to_json_value(MiAccountToken{"s", "t", "u"}).dump(),
            R"({"ssecurity":"s","service_token":"t","c_user_id":"u"})");
}

constexpr const char* kEmptyDetail =
    R"({"beaconkey":"","encrypt_key":"","fw_ver":"","irq_key":"","last_bind_time":"","mac":"","phone_id":"",)"
    R"("sn":"","token":""})";

TEST(DeviceListRespone, Forms) {
  const std::string device =
      std::string(R"({"sid":"1","identifier":"id","name":"Band","model":"m","status":1,)") +
      R"("create_time":1700000000000,"update_time":1700000000001,"detail":)" + kEmptyDetail + "}";
  // The table below holds only c_str() pointers into this string, so it must stay alive and
  // unchanged until expect_reads returns.
  const std::string full = R"({"code":0,"message":"ok","result":{"list":[)" + device + "]}}";
  // detail must be present although each of its members has a default: `{}` is enough, leaving the
  // key out is an error. Nested errors point into the inner record, so the missing detail is
  // reported at column 141, the brace that closes the device, not at the end of the text.
  const ReadCase cases[] = {
      {full.c_str(), full.c_str()},
      {R"({"code":0,"message":"ok","result":{"list":[{"sid":"1","identifier":"id","name":"Band","model":"m",)"
       R"("status":1,"create_time":1700000000000,"update_time":1700000000001,"detail":{}}]}})",
       full.c_str()},
      {R"({"code":0,"message":"ok","result":{"list":[]}})",
       R"({"code":0,"message":"ok","result":{"list":[]}})"},
      {R"([0,"ok",[[]]])", R"({"code":0,"message":"ok","result":{"list":[]}})"},
      {R"({"code":0,"message":"ok","result":{"list":[{"sid":"1","identifier":"id","name":"Band","model":"m",)"
       R"("status":1,"create_time":1,"update_time":1}]}})",
       "missing field `detail` at line 1 column 141"},
      {R"({"code":0,"message":"ok","result":{"list":[{"sid":"1","identifier":"id","name":"Band","model":"m",)"
       R"("status":-1}]}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 109"},
      {R"({"code":0,"message":"ok","result":{"list":[["1","id","Band","m",1,1,1]]}})",
       "invalid length 7, expected struct DeviceInfo with 8 elements at line 1 column 70"},
      {R"({"code":0,"message":"ok","result":{}})", "missing field `list` at line 1 column 36"},
      {R"({"code":0,"message":"ok"})", "missing field `result` at line 1 column 25"},
  };
  expect_reads<DeviceListRespone>(cases);
}

TEST(DeviceDetail, EveryTextDefaultsAndKeysStayHidden) {
  // With a default for every member, even an empty array is a complete record. For a sequence in
  // the wrong place the position is the last character before its bracket, here the colon at
  // column 9.
  const ReadCase cases[] = {
      {"{}", kEmptyDetail},
      {"[]", kEmptyDetail},
      {R"(["bk","ek"])",
       R"({"beaconkey":"bk","encrypt_key":"ek","fw_ver":"","irq_key":"","last_bind_time":"","mac":"",)"
       R"("phone_id":"","sn":"","token":""})"},
      {R"({"beaconkey":123456})", "invalid type: integer, expected a string at line 1 column 19"},
      {R"({"token":["abc"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"fw_ver":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
  };
  expect_reads<DeviceDetail>(cases);
}

TEST(MeResponse, Forms) {
  // avatar_urls may be empty but not absent, and its values must be strings. It is written sorted
  // by key, so an input of `s` then `m` comes out as `m` then `s`.
  const ReadCase cases[] = {
      {R"({"me":{"user_id":7,"username":"u","avatar_urls":{"s":"a.png","m":"b.png"}}})",
       R"({"me":{"user_id":7,"username":"u","avatar_urls":{"m":"b.png","s":"a.png"}}})"},
      {R"({"me":{"user_id":7,"username":"u","avatar_urls":{}}})",
       R"({"me":{"user_id":7,"username":"u","avatar_urls":{}}})"},
      {R"({"me":{"user_id":7,"username":"u","avatar_urls":{"s":null}}})",
       "invalid type: null, expected a string at line 1 column 57"},
      {R"({"me":{"user_id":7,"username":"u","avatar_urls":[]}})",
       "invalid type: sequence, expected a map at line 1 column 48"},
      {R"({"me":{"user_id":7,"username":"u"}})", "missing field `avatar_urls` at line 1 column 34"},
      {R"({"me":{"user_id":-7,"username":"u","avatar_urls":{}}})",
       "invalid value: integer `-7`, expected u32 at line 1 column 19"},
      {R"({})", "missing field `me` at line 1 column 2"},
  };
  expect_reads<MeResponse>(cases);
}

}  // namespace
}  // namespace tarvelin
