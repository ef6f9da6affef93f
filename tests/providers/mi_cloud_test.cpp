// The maker's cloud sign-in and signed device list against a fake account service and cloud on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "account/micloud/cloud_crypto.hpp"
#include "account/micloud/mi_account_login.hpp"
#include "account/micloud/mi_device_list.hpp"
#include "providers/fake_mi_cloud.hpp"

namespace tarvelin::micloud {
namespace {

using testing::FakeMiCloud;
using ::testing::HasSubstr;
using ::testing::Not;

// Sent as the User-Agent by the helpers below. One test expects every request of a sign-in to
// carry exactly this text, redirects included.
constexpr const char* kUa = "TestAgent/1.0";
constexpr const char* kPassword = "pa55-word";

// Answers each read with a default-constructed setting, so the sign-in and device list calls take
// their proxy setting from here and not from the machine that runs the tests.
class NoProxy final : public net::SystemProxy {
 public:
  [[nodiscard]] Result<net::SystemProxySetting> read() const override { return net::SystemProxySetting{}; }
};

// GoogleTest builds a new fixture for each test, so every test starts with its own fake cloud, its
// default script and an empty record of requests.
class MiCloud : public ::testing::Test {
 protected:
  // Password, agent and endpoints are fixed and only the user name varies. The endpoints are all
  // derived from the fake server's origin, so the whole exchange, redirects included, stays on the
  // local server.
  Result<MiAccountToken> sign_in(const std::string& user = "ann@example.org") {
    return login_mi_account(user, kPassword, kUa, MiCloudEndpoints::at(cloud_.server.origin()), no_proxy_);
  }
  // Takes the token as an argument so that a test can pass a broken one and need not sign in
  // first.
  Result<DeviceListRespone> device_list(const MiAccountToken& token) {
    return mi_device_list(token, kUa, MiCloudEndpoints::at(cloud_.server.origin()), no_proxy_);
  }
  // The members are filled by position: ssecurity, service token, user id. The device list test
  // expects the last one back as cUserId=cu-77 in the Cookie header.
  static MiAccountToken good_token() {
    return {FakeMiCloud::kSsecurity, FakeMiCloud::kServiceToken, "cu-77"};
  }

  FakeMiCloud cloud_;
  NoProxy no_proxy_;
};

TEST_F(MiCloud, SignInFollowsTheThreeStepsAndAnswersTheToken) {
  auto token = sign_in();
  ASSERT_TRUE(token.ok()) << token.error().full_text();
  EXPECT_EQ(*token,
            (MiAccountToken{FakeMiCloud::kSsecurity, FakeMiCloud::kServiceToken, FakeMiCloud::kUserId}));

  const auto seen = cloud_.seen_copy();
  // Preset cookies reach the account host; the user cookie is a domain cookie of the main web domain.
  ASSERT_EQ(seen.login_cookies.size(), 1u);
  // deviceId is listed without a value because that value is not fixed. Its form is checked
  // separately below.
  for (const char* cookie : {"sdkVersion=xkpsblywrv-33.0.24", "userId=ann@example.org", "deviceId="}) {
    EXPECT_THAT(seen.login_cookies[0], HasSubstr(cookie));
  }
  // "deviceId=" has 9 characters, so adding 9 to its position steps onto the value. The six
  // characters taken from there must all be a to z, and they are kept to compare with the cookies
  // of the later requests.
  std::string device_id = seen.login_cookies[0].substr(seen.login_cookies[0].find("deviceId=") + 9, 6);
  EXPECT_TRUE(std::all_of(device_id.begin(), device_id.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      << device_id;

  // Gives a readable marker for an absent field, so a missing one fails its comparison with
  // "<missing>" and the end iterator is not dereferenced.
  auto field = [&](const char* name) {
    auto it = seen.auth_form.find(name);
    return it == seen.auth_form.end() ? std::string("<missing>") : it->second;
  };
  // Six of the seven fields are compared below. The seventh, hash, has its own test.
  EXPECT_EQ(seen.auth_form.size(), 7u);
  EXPECT_EQ(field("sid"), "miothealth");
  EXPECT_EQ(field("callback"), cloud_.server.origin() + "/healthapp/sts");
  // The callback above is compared in plain form, while this value is still percent-encoded: %3F,
  // %3D and %26 stand for ?, = and &, so it reads ?sid=miothealth&_json=true.
  EXPECT_EQ(field("qs"), "%3Fsid%3Dmiothealth%26_json%3Dtrue");
  EXPECT_EQ(field("user"), "ann@example.org");
  // This value comes out of the serviceLogin answer, so the form cannot be filled in before that
  // first step has been read.
  EXPECT_EQ(field("_sign"), "SIGN-1");
  EXPECT_EQ(field("_json"), "true");
  // The redirect chain ran with the store's cookies and every request carried the front end's agent.
  EXPECT_EQ(seen.token_cookies.size(), 2u);
  // The device id must be the same in the last redirected request as in the first request. An id
  // made anew for each step would fail here.
  EXPECT_THAT(seen.token_cookies.back(), HasSubstr("deviceId=" + device_id));
  for (const auto& ua : seen.user_agents) EXPECT_EQ(ua, kUa);
}

// The digest is computed a second time with OpenSSL and compared with what reached the fake, so
// the expected value does not come from the code under test.
TEST_F(MiCloud, ThePasswordDigestIsTheUpperCaseMd5) {
  ASSERT_TRUE(sign_in().ok());
  const auto seen = cloud_.seen_copy();
  // MD5("pa55-word"), worked out with OpenSSL here.
  const std::string md5 = testing::cloud_crypto::digest(EVP_md5(), kPassword);
  std::string hex;
  for (unsigned char c : md5) {
    static const char* kHex = "0123456789ABCDEF";
    // The high half of the byte is written first: 0xA7 gives 10, so 'A', then 7, so '7'. With c
    // unsigned, bytes from 0x80 up cannot turn into negative indexes. The 16 digest bytes become
    // 32 digits.
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  EXPECT_EQ(seen.auth_form.find("hash")->second, hex);
  // Looks through every field, not just hash, so the plain password cannot slip into the form
  // under another name.
  for (const auto& [k, v] : seen.auth_form) EXPECT_THAT(v, Not(HasSubstr(kPassword))) << k;
}

TEST_F(MiCloud, EachFailureOfTheExchangeHasItsText) {
  const std::string base = cloud_.server.origin();
  // The object is left open after a comma so that a row can append its own members. The
  // &&&START&&& mark in front is not JSON and has to be dropped before reading. The wrong password
  // row answers without the mark, so both shapes must be accepted.
  const std::string auth_head =
      R"(&&&START&&&{"ssecurity":"s","securityStatus":0,"result":"r","pwd":0,"child":0,)";
  struct Row {
    const char* name;
    // Edits a default script, so a row states just what differs from a sign-in that works.
    std::function<void(FakeMiCloud::Script&)> change;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"second factor",
       [&](auto& s) {
         // The code is 0 and a location is present, yet the sign-in must fail: a notificationUrl
         // takes precedence over an otherwise successful answer, and its address is handed on in
         // the error text.
         s.auth_body = auth_head + R"("code":0,"location":")" + base +
                       R"(/sts/start","notificationUrl":"https://verify.example/x?t=1"})";
       },
       "2-f-a=https://verify.example/x?t=1"},
      {"wrong password, other members empty",
       [&](auto& s) {
         // Result and location are empty here, and ssecurity is absent. The code 70016 has to be
         // judged before those members are needed, or the user would see a complaint about the
         // answer's form and not about the password.
         s.auth_body = R"({"code":70016,"securityStatus":0,"result":"","location":"","pwd":0,"child":0})";
       },
       "登录失败：用户名或密码错误"},
      {"other code",
       [&](auto& s) {
         // Any code without a text of its own, such as 87001, is reported with its number and the
         // description from the answer.
         s.auth_body = auth_head + R"("code":87001,"description":"captcha needed","location":""})";
       },
       "未知错误：serviceLoginAuth error: code=87001, description=captcha needed"},
      {"sign-in page status", [](auto& s) { s.login_status = 503; },
       "serviceLogin failed: 503 Service Unavailable"},
      {"form status", [](auto& s) { s.auth_status = 403; }, "serviceLoginAuth2 failed: 403 Forbidden"},
      {"redirect status", [](auto& s) { s.token_status = 500; },
       "location redirect failed: 500 Internal Server Error"},
      {"empty _sign", [](auto& s) { s.login_body = R"({"_sign":""})"; },
       "_sign not found in serviceLogin response"},
      {"no token cookie", [](auto& s) { s.set_token_cookie = false; }, "serviceToken cookie missing"},
      {"sign-in page not JSON", [](auto& s) { s.login_body = "<html>"; },
       "expected value at line 1 column 1"},
  };
  for (const auto& row : rows) {
    // A new script for each row keeps one row's change from leaking into the next.
    FakeMiCloud::Script script;
    row.change(script);
    cloud_.set_script(script);
    auto token = sign_in();
    ASSERT_FALSE(token.ok()) << row.name;
    EXPECT_EQ(token.error().plain_text(), row.error) << row.name;
    // The error's other rendering is searched as well, because extra detail there could repeat the
    // submitted password.
    EXPECT_THAT(token.error().full_text(), Not(HasSubstr(kPassword))) << row.name;
  }
}

// The answer holds a usable location, so only the notificationUrl keeps the client from following
// it. In a full sign-in the redirect chain leaves two entries in token_cookies; here there must be
// none.
TEST_F(MiCloud, ASecondFactorStopsBeforeTheRedirect) {
  FakeMiCloud::Script script;
  script.auth_body = R"({"code":0,"securityStatus":0,"result":"r","location":")" + cloud_.server.origin() +
                     R"(/sts/start","pwd":0,"child":0,"notificationUrl":"https://verify.example/2"})";
  cloud_.set_script(script);
  ASSERT_FALSE(sign_in().ok());
  EXPECT_TRUE(cloud_.seen_copy().token_cookies.empty());
}

// The test relies on nothing listening on port 1 of the loopback address. The URL in the error is
// that of serviceLogin, which shows that the exchange ends at its first request.
TEST_F(MiCloud, AnUnreachableAccountHostIsATransportError) {
  auto endpoints = MiCloudEndpoints::at("http://127.0.0.1:1");
  auto token = login_mi_account("ann", kPassword, kUa, endpoints, no_proxy_);
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().plain_text(),
              HasSubstr("error sending request for url (http://127.0.0.1:1/pass/serviceLogin)"));
}

// A carriage return and line feed inside a cookie value would end the Cookie header and start
// another one. The request count of 0 shows that the value is checked before the first request,
// not when the form is sent.
TEST_F(MiCloud, AUserNameThatCannotBeACookieIsRefusedBeforeAnythingIsSent) {
  auto token = sign_in("ann\r\nX-Evil: 1");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().plain_text(), "cookie store refused cookie userId: invalid character in its value");
  EXPECT_EQ(cloud_.seen_copy().requests, 0);
}

TEST_F(MiCloud, TheDeviceListIsSignedEncryptedAndDecrypted) {
  FakeMiCloud::Script script;
  script.list_plaintext = R"({"code":0,"message":"ok","result":{"list":[{"sid":"s1","identifier":"id-1",
      "name":"Band 9","model":"m9","status":1,"create_time":1700000000,"update_time":1700000100,
      "detail":{"mac":"AA:BB:CC:DD:EE:FF","encrypt_key":"00112233445566778899aabbccddeeff","beaconkey":"b"}}]}})";
  // The encrypted answer may arrive as a quoted JSON string or as bare Base64 text, and both must
  // decrypt to the same list.
  for (bool quoted : {true, false}) {
    script.quote_list_body = quoted;
    cloud_.set_script(script);
    auto list = device_list(good_token());
    ASSERT_TRUE(list.ok()) << list.error().full_text();
    const auto seen = cloud_.seen_copy();
    EXPECT_EQ(seen.list_error, "") << "quoted " << quoted;
    // Stops the test on a wrong count, because the lines below index the first element.
    ASSERT_EQ(list->result.list.size(), 1u);
    EXPECT_EQ(list->result.list[0].detail.mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(list->result.list[0].detail.encrypt_key, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(list->message, "ok");
  }
  const auto seen = cloud_.seen_copy();
  std::vector<std::string> keys;
  for (const auto& [k, v] : seen.list_form) keys.push_back(k);
  // Compares the complete list, so an additional or a missing form field fails too. The names are
  // in byte order, where the underscore comes before the small letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"_nonce", "data", "rc4_hash__", "signature"}));
  EXPECT_EQ(seen.list_headers.at("region_tag"), "cn");
  EXPECT_EQ(seen.list_headers.at("HandleParams"), "true");
  // The header is compared as a whole, including the order of its parts and the closing semicolon.
  EXPECT_EQ(seen.list_headers.at("Cookie"),
            std::string("cUserId=cu-77; serviceToken=") + FakeMiCloud::kServiceToken + "; locale=en_us;");
  EXPECT_EQ(seen.user_agents.back(), kUa);
}

// The 401 stands inside the decrypted answer and is not the HTTP status, so the call itself
// succeeds. Callers have to look at code as well as ok() before they use the list.
TEST_F(MiCloud, ANonZeroCloudCodeIsPassedOnNotFailed) {
  FakeMiCloud::Script script;
  script.list_plaintext = R"({"code":401,"message":"auth err","result":{"list":[]}})";
  cloud_.set_script(script);
  auto list = device_list(good_token());
  ASSERT_TRUE(list.ok()) << list.error().full_text();
  EXPECT_EQ(list->code, 401u);
  EXPECT_EQ(list->message, "auth err");
}

TEST_F(MiCloud, DeviceListFailuresHaveTheirTexts) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    MiAccountToken token;
    std::string error;
  };
  // An error answer that repeats both secrets. Each must be replaced by *** before the body goes
  // into the error text.
  const std::string token_echo =
      std::string("bad token ") + FakeMiCloud::kServiceToken + " for " + FakeMiCloud::kSsecurity;
  // In the last row the status is 200 and the fault lies in the token: its first member contains a
  // space and an exclamation mark, neither of which belongs to the Base64 alphabet.
  const std::vector<Row> rows = {
      {"status", 401, "unauthorized", good_token(),
       "Mi API call failed: 401 Unauthorized, body: unauthorized"},
      {"status, token echoed", 500, token_echo, good_token(),
       "Mi API call failed: 500 Internal Server Error, body: bad token *** for ***"},
      {"answer not Base64", 200, "\"@@@@\"", good_token(), "invalid Base64: invalid symbol at offset 0"},
      {"ssecurity not Base64", 200, "", {"not base64!", "t", "u"}, "ssecurity is not valid Base64"},
  };
  for (const auto& row : rows) {
    FakeMiCloud::Script script;
    script.list_status = row.status;
    script.list_raw_body = row.body;
    cloud_.set_script(script);
    auto list = device_list(row.token);
    ASSERT_FALSE(list.ok()) << row.name;
    EXPECT_EQ(list.error().plain_text(), row.error) << row.name;
  }
}

// The answer decrypts and is valid JSON but has no result member. It must be refused with the
// field's name and not read as an empty device list.
TEST_F(MiCloud, AnAnswerThatDoesNotReadFailsWithTheReadersText) {
  FakeMiCloud::Script script;
  script.list_plaintext = R"({"code":0,"message":"ok"})";
  cloud_.set_script(script);
  auto list = device_list(good_token());
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().plain_text(), HasSubstr("missing field `result`"));
}

// Calls the function directly because the fixture's helper fixes the agent. The error names the
// header without repeating the refused value, and nothing reaches the server.
TEST_F(MiCloud, AUserAgentWithALineBreakIsRefusedBeforeSending) {
  auto list =
      mi_device_list(good_token(), "ua\r\nX: y", MiCloudEndpoints::at(cloud_.server.origin()), no_proxy_);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().plain_text(), "invalid value for HTTP header User-Agent");
  EXPECT_EQ(cloud_.seen_copy().requests, 0);
}

TEST(CloudCrypto, Base64IsReadStrictly) {
  struct Row {
    std::string text;
    std::optional<std::string> bytes;  // none: refused
  };
  // Strict reading also covers the unused bits before the padding. Zg== ends in g, value 32 or
  // 100000, whose low four bits are zero; h is 33 or 100001, so Zh== is refused. Likewise 9 is 61,
  // which leaves 01 over in Zm9=. Missing, misplaced or repeated padding, a space and the URL
  // alphabet's hyphen are refused as well.
  const std::vector<Row> rows = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zg", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg=a", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm 9", std::nullopt},
      {"Zm-v", std::nullopt},
  };
  for (const auto& row : rows) {
    auto decoded = base64_decode(row.text);
    if (!row.bytes) {
      EXPECT_FALSE(decoded.ok()) << row.text;
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << row.text << ": " << decoded.error().plain_text();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *row.bytes) << row.text;
    // Encoding the bytes must give back the same text, so each accepted text is the one spelling
    // of its bytes.
    EXPECT_EQ(base64_encode(*row.bytes), row.text);
  }
}

TEST(CloudCrypto, TheNonceEndsWithTheMinutesSinceTheEpoch) {
  // 1,700,000,000,000 ms is minute 28,333,333 = 0x01B05515.
  auto nonce = make_nonce(1'700'000'000'000);
  ASSERT_TRUE(nonce.ok());
  ASSERT_EQ(nonce->size(), 12u);
  // The last four of the twelve bytes hold the minutes, highest byte first. 1,700,000,000,000 /
  // 60,000 is 28,333,333.3, and the fraction is dropped.
  EXPECT_EQ(std::vector<std::uint8_t>(nonce->begin() + 8, nonce->end()),
            (std::vector<std::uint8_t>{0x01, 0xB0, 0x55, 0x15}));
  // Equal times give equal last four bytes, so the difference has to come from the first eight.
  EXPECT_NE(*make_nonce(1'700'000'000'000), *nonce);
}

}  // namespace
}  // namespace tarvelin::micloud
