// network.fetch against a server on 127.0.0.1: status, headers, body, redirects, methods and bodies, the
// size cap and the timeout, and the schemes and arguments it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "api_rig.hpp"
#include "providers/fake_http_server.hpp"

namespace tarvelin::plugins {
namespace {

using testing::ApiRig;
using ::testing::HasSubstr;
using testing::js_text;
using ::testing::StartsWith;

// Every key but method is present. The routes these options are used on accept GET only, so the
// tests also depend on GET being the default.
constexpr const char* kMinimal = R"({"headers": {}, "body": "", "raw": false, "body_encoded": false})";

// Each test gets its own server and plug-in rig. rig_ is declared after server_, so it is
// destroyed first, while the server object still exists.
class Fetch : public ::testing::Test {
 protected:
  // The routes are registered before the server starts, and the limits are set before any plug-in
  // code can fetch.
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Test", "a");
      res.set_header("Set-Cookie", "first=1");
      res.set_header("Set-Cookie", "second=2");
      // The byte FF is never valid in UTF-8, so this body shows how undecodable bytes reach the
      // script: as U+FFFD, the bytes EF BF BD.
      res.set_content("hi \xFF", "text/plain");
    });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/html");
    });
    r.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    r.Get("/one", [](const httplib::Request&, httplib::Response& res) { res.set_content("A", "x/y"); });
    r.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    // Sleeps 1500 ms against the 400 ms limit set below, so the client gives up long before the
    // answer is written.
    r.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    // Answers with method|body|content type|X-Mine. A dash marks a request without Content-Type,
    // while a missing X-Mine leaves its field empty.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      const std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "-";
      res.set_content(req.method + "|" + req.body + "|" + type + "|" + req.get_header_value("X-Mine"),
                      "text/plain");
    };
    r.Post("/echo", echo);
    r.Put("/echo", echo);
    server_.start();
    // 1024 bytes is a quarter of what /huge sends.
    set_fetch_limits(FetchLimits{std::chrono::milliseconds(400), 1024});
    rig_.add({"net", "", {"network"}});
    rig_.add({"nonet", "", {}});
    rig_.start();
  }
  // The limits do not belong to the fixture and would outlive it, so the defaults are put back for
  // later tests.
  void TearDown() override { set_fetch_limits(FetchLimits{}); }

  // Both arguments are passed as JavaScript string literals, so the options reach fetch as JSON
  // text and not as an object. The result is settle's text, "ok:" or "rejected:" followed by the
  // value or message.
  std::string fetch(const std::string& path, const std::string& options = kMinimal) {
    return rig_.settle(
        "net", "Tarvelin.network.fetch(" + js_text(server_.origin() + path) + ", " + js_text(options) + ")");
  }
  // Strips the three characters of "ok:" and parses the rest. The ordered type keeps the keys as
  // the script's answer listed them, which the key order check needs. A failure is recorded with
  // ADD_FAILURE because the ASSERT macros cannot be used in a function that returns a value.
  nlohmann::ordered_json fetched(const std::string& path, const std::string& options = kMinimal) {
    const std::string r = fetch(path, options);
    if (!r.starts_with("ok:")) {
      ADD_FAILURE() << r;
      return nullptr;
    }
    return nlohmann::ordered_json::parse(r.substr(3));
  }

  testing::FakeHttpServer server_;
  ApiRig rig_;
};

TEST_F(Fetch, AnswersStatusLowerCaseHeadersContentTypeAndLossyBody) {
  const auto r = fetched("/hello");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["contentType"], "text/plain");
  EXPECT_EQ(r["body"], "hi \xEF\xBF\xBD");
  // The headers field is itself JSON text inside the answer, so it needs a second parse.
  const auto headers = nlohmann::json::parse(r["headers"].get<std::string>());
  EXPECT_EQ(headers["x-test"], "a");
  EXPECT_EQ(headers["set-cookie"], "second=2");  // the last of a repeated header
  EXPECT_EQ(std::vector<std::string>({"status", "headers", "contentType", "body"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    return keys;
  }());
}

TEST_F(Fetch, ErrorStatusesAndRedirectsResolveWithTheFinalResponse) {
  const auto missing = fetched("/missing");
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body"], "nope");
  // /moved is followed to /hello, so the script sees 200 and that route's body instead of the
  // redirect.
  const auto moved = fetched("/moved");
  EXPECT_EQ(moved["status"], 200);
  EXPECT_EQ(moved["body"], "hi \xEF\xBF\xBD");
}

TEST_F(Fetch, MethodsBodiesAndRawAnswers) {
  struct Case {
    const char* options;
    const char* body;
  } cases[] = {
      {R"({"method": "POST", "headers": {"X-Mine": "m"}, "body": "plain", "raw": false, "body_encoded": false})",
       "POST|plain|-|m"},
      {R"({"method": "PUT", "headers": {}, "body": "aGk=", "raw": false, "body_encoded": true})",
       "PUT|hi|-|"},
      // Not Base64: sent without a body.
      {R"({"method": "POST", "headers": {}, "body": "a", "raw": false, "body_encoded": true})", "POST||-|"},
  };
  // In the PUT case "aGk=" is decoded to "hi" before sending. None of the cases sets a
  // Content-Type, and the dash proves that none is added.
  for (const auto& c : cases) EXPECT_EQ(fetched("/echo", c.options)["body"], c.body) << c.options;
  // With raw set, the body comes back as Base64: the single byte "A" (41 hex) becomes "QQ==".
  EXPECT_EQ(fetched("/one", R"({"headers": {}, "body": "", "raw": true, "body_encoded": false})")["body"],
            "QQ==");
}

// These promises resolve instead of rejecting, so a script has to look for the error key, which is
// then the only key.
TEST_F(Fetch, FailuresBeforeAResponseResolveWithAnErrorObject) {
  for (const std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "not a url"}) {
    const std::string r =
        rig_.settle("net", "Tarvelin.network.fetch(" + js_text(url) + ", " + js_text(kMinimal) + ")");
    ASSERT_THAT(r, StartsWith("ok:{\"error\":")) << url;
    EXPECT_EQ(nlohmann::json::parse(r.substr(3)).size(), 1u) << url;
  }
  const auto hang = fetch("/hang");
  EXPECT_THAT(hang, StartsWith("ok:{\"error\":"));
  EXPECT_THAT(hang, HasSubstr("timed out"));
}

// Unlike a timeout, an oversized body rejects the promise.
TEST_F(Fetch, ABodyOverTheCapRejects) {
  EXPECT_THAT(fetch("/huge"), AllOf(StartsWith("rejected:"), HasSubstr("larger than 1024 bytes")));
}

TEST_F(Fetch, ArgumentsAndPermission) {
  const std::string url = js_text(server_.origin() + "/hello");
  EXPECT_EQ(rig_.settle("net", "Tarvelin.network.fetch()"), "rejected:fetch args[0] (url) is required");
  EXPECT_EQ(rig_.settle("net", "Tarvelin.network.fetch(" + url + ")"),
            "rejected:fetch args[1] (options) is required");
  EXPECT_THAT(rig_.settle("net", "Tarvelin.network.fetch(" + url + ", '{}')"),
              AllOf(StartsWith("rejected:"), HasSubstr("headers")));
  // An options object is refused; the argument has to be JSON text.
  EXPECT_THAT(rig_.settle("net", "Tarvelin.network.fetch(" + url + ", {headers: {}})"),
              StartsWith("rejected:"));
  EXPECT_EQ(rig_.settle("nonet", "Tarvelin.network.fetch(" + url + ", " + js_text(kMinimal) + ")"),
            "rejected:permission denied: network");
}

}  // namespace
}  // namespace tarvelin::plugins
