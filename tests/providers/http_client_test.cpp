// The HTTP client against servers on 127.0.0.1: the proxy choice from the desktop's setting (and the
// GSettings reader itself, on GLib's in-memory settings), cookies, header checks and timeouts.

#include "net/http_client.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/cookie_jar.hpp"
#include "net/system_proxy.hpp"
#include "providers/fake_http_server.hpp"

namespace tarvelin::net {
namespace {

using ::testing::HasSubstr;

// Hands out a fixed result, either a setting or an error, so the tests need no desktop session.
class FakeSystemProxy final : public SystemProxy {
 public:
  explicit FakeSystemProxy(Result<SystemProxySetting> setting) : setting_(std::move(setting)) {}
  [[nodiscard]] Result<SystemProxySetting> read() const override { return setting_; }

 private:
  Result<SystemProxySetting> setting_;
};

TEST(ProxyChoice, FollowsTheDesktopSetting) {
  struct Row {
    const char* name;
    Result<SystemProxySetting> setting;
    std::optional<ProxyChoice> choice;
  };
  const std::vector<Row> rows = {
      {"read failed", CoreError::message("no desktop"), std::nullopt},
      {"switched off", SystemProxySetting{false, ProxyKind::kHttp, "proxy.lan", 3128, ""}, std::nullopt},
      {"HTTP", SystemProxySetting{true, ProxyKind::kHttp, "proxy.lan", 3128, "lan,10.0.0.0/8"},
       ProxyChoice{"http://proxy.lan:3128", "lan,10.0.0.0/8"}},
      {"HTTPS", SystemProxySetting{true, ProxyKind::kHttps, "proxy.lan", 8443, ""},
       ProxyChoice{"http://proxy.lan:8443", ""}},
      {"SOCKS", SystemProxySetting{true, ProxyKind::kSocks, "127.0.0.1", 1080, ""},
       ProxyChoice{"socks5h://127.0.0.1:1080", ""}},
      {"host with a scheme", SystemProxySetting{true, ProxyKind::kHttp, "https://proxy.lan", 443, ""},
       ProxyChoice{"https://proxy.lan:443", ""}},
  };
  // The row's name is printed on failure, as the values alone would not tell which case broke.
  for (const auto& row : rows) EXPECT_EQ(proxy_choice(row.setting), row.choice) << row.name;
}

// GLib's in-memory settings stand in for the desktop's, set up before the first GSettings call.
class DesktopProxy : public ::testing::Test {
 protected:
  // GLib picks its default backend once per process, so a later change of the variable would have
  // no effect. The final 1 replaces a value inherited from the environment.
  static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }

  // g_settings_new ends the process when the schema is not installed, so tests must look the
  // schema up before they call this.
  static void set(const char* child, const char* host, int port) {
    GSettings* s = g_settings_new(child);
    g_settings_set_string(s, "host", host);
    g_settings_set_int(s, "port", port);
    g_object_unref(s);
  }
  // The list is taken by value so that the closing null pointer, which g_settings_set_strv needs
  // to find the end, can be added here.
  static void set_mode(const char* mode, std::vector<const char*> ignore = {}) {
    GSettings* s = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(s, "mode", mode);
    ignore.push_back(nullptr);
    g_settings_set_strv(s, "ignore-hosts", ignore.data());
    g_object_unref(s);
  }
};

// The steps build on each other: hosts set earlier stay in the in-memory settings, and each new
// kind has to win over those already there.
TEST_F(DesktopProxy, ManualModeReportsSocksThenHttpsThenHttp) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  // Skipping comes before the first GSettings object is made, because a missing schema would end
  // the whole test program.
  if (!schema) GTEST_SKIP() << "the desktop proxy schema is not installed";
  // The lookup returned a reference of its own, which is released here; only the schema's
  // existence mattered.
  g_settings_schema_unref(schema);

  GSettingsSystemProxy reader;
  set_mode("none");
  set("org.gnome.system.proxy.http", "web.lan", 3128);
  // A host is set, yet mode "none" keeps the proxy off.
  EXPECT_FALSE(reader.read()->enabled);

  set_mode("manual", {"localhost", ".lan"});
  // The ignore list comes back as one text joined with commas, which is the form proxy_choice
  // passes on.
  EXPECT_EQ(*reader.read(), (SystemProxySetting{true, ProxyKind::kHttp, "web.lan", 3128, "localhost,.lan"}));
  set("org.gnome.system.proxy.https", "secure.lan", 8443);
  EXPECT_EQ(reader.read()->host, "secure.lan");
  set("org.gnome.system.proxy.socks", "socks.lan", 1080);
  EXPECT_EQ(*reader.read(),
            (SystemProxySetting{true, ProxyKind::kSocks, "socks.lan", 1080, "localhost,.lan"}));
  set("org.gnome.system.proxy.socks", "socks.lan", 0);
  // Port 0 makes the SOCKS entry count as unset although its host is still there, so HTTPS is next
  // in line.
  EXPECT_EQ(reader.read()->kind, ProxyKind::kHttps);

  set_mode("auto");
  // The manual hosts are still stored at this point; "auto" does not use them.
  EXPECT_FALSE(reader.read()->enabled);
}

// A server that records the Host header and the request target of every request it gets.
class Recorder {
 public:
  Recorder() {
    // The pattern also takes the full URL that a client puts in the request line when it talks to
    // a proxy.
    server.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      hosts.push_back(req.get_header_value("Host"));
      // The port in the body tells a test which of several recorders answered.
      res.set_content("from " + std::to_string(server.port()), "text/plain");
    });
    server.start();
  }
  // Returns a copy under the lock, since the handler appends from a server thread.
  std::vector<std::string> seen_hosts() {
    std::lock_guard lock(m);
    return hosts;
  }
  testing::FakeHttpServer server;
  std::mutex m;
  std::vector<std::string> hosts;
};

// Two recorders stand for the proxy and the target, so the body of an answer shows which way the
// request went.
TEST(HttpClient, AnEnabledSystemProxyCarriesEveryRequestButTheBypassedHosts) {
  Recorder proxy, direct;
  FakeSystemProxy desktop(SystemProxySetting{true, ProxyKind::kHttp, "127.0.0.1",
                                             static_cast<std::uint16_t>(proxy.server.port()), "localhost"});
  HttpClient client = http_client(desktop);

  HttpRequest far;
  // Names under .invalid never resolve, so an answer can only come through the proxy. The proxy
  // sees the original host in the Host header.
  far.url = "http://watch-resources.invalid/devices.json5";
  auto via_proxy = client.perform(far);
  ASSERT_TRUE(via_proxy.ok()) << via_proxy.error().full_text();
  EXPECT_EQ(via_proxy->body, "from " + std::to_string(proxy.server.port()));
  EXPECT_EQ(proxy.seen_hosts(), (std::vector<std::string>{"watch-resources.invalid"}));

  HttpRequest near;
  near.url = "http://localhost:" + std::to_string(direct.server.port()) + "/x";
  auto bypassed = client.perform(near);
  ASSERT_TRUE(bypassed.ok()) << bypassed.error().full_text();
  EXPECT_EQ(bypassed->body, "from " + std::to_string(direct.server.port()));
  // Still the one request from before: the second did not touch the proxy.
  EXPECT_EQ(proxy.seen_hosts().size(), 1u);
}

TEST(HttpClient, WithoutASystemProxyTheEnvironmentsProxyApplies) {
  Recorder proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.server.port());
  ::setenv("http_proxy", address.c_str(), 1);
  // The failed read yields no proxy choice, which leaves the one from the environment in force.
  HttpClient client = http_client(FakeSystemProxy(CoreError::message("no desktop")));
  HttpRequest far;
  far.url = "http://watch-resources.invalid/index.csv";
  auto response = client.perform(far);
  ::unsetenv("http_proxy");
  // Checked after the variable is removed, because a failed ASSERT returns at once and would leave
  // the proxy set for later tests.
  ASSERT_TRUE(response.ok()) << response.error().full_text();
  EXPECT_EQ(proxy.seen_hosts(), (std::vector<std::string>{"watch-resources.invalid"}));
}

TEST(HttpClient, HeadersWithLineBreaksAreRefusedBeforeSending) {
  Recorder server;
  HttpClient client = *HttpClientBuilder().build();
  // A line break in a value, a zero byte in a value and a space in a name. The explicit length 3
  // keeps the zero byte; without it the string would end after "a".
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"User-Agent", "a\r\nInjected: 1"}, {"Cookie", std::string("a\0b", 3)}, {"Bad Name", "v"}}) {
    HttpRequest r;
    r.url = server.server.origin() + "/";
    r.headers = {{name, value}};
    auto response = client.perform(r);
    ASSERT_FALSE(response.ok()) << name;
    EXPECT_THAT(response.error().plain_text(), HasSubstr("invalid value for HTTP header")) << name;
  }
  // An error alone could also come after sending; the empty record shows that nothing arrived.
  EXPECT_TRUE(server.seen_hosts().empty());
}

TEST(HttpClient, ASlowAnswerEndsWithTheTimeout) {
  testing::FakeHttpServer slow;
  slow.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Four times the client's limit of 100 ms, so the timeout comes well before the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.set_content("late", "text/plain");
  });
  slow.start();
  HttpRequest r;
  // The query holds a marker that must not show up in the error text.
  r.url = slow.origin() + "/slow?code=secret";
  r.timeout = std::chrono::milliseconds(100);
  auto response = (*HttpClientBuilder().build()).perform(r);
  ASSERT_FALSE(response.ok());
  // The closing bracket right after /slow shows that the URL is printed without its query.
  EXPECT_THAT(response.error().plain_text(),
              HasSubstr("error sending request for url (" + slow.origin() + "/slow)"));
  EXPECT_THAT(response.error().plain_text(), HasSubstr("timed out"));
  EXPECT_THAT(response.error().plain_text(), ::testing::Not(HasSubstr("secret")));
}

TEST(HttpClient, StatusTextsCarryTheStandardReason) {
  // 299 has no standard reason, so its text is the bare number with no space after it.
  const std::vector<std::pair<int, std::string>> rows = {
      {200, "200 OK"}, {404, "404 Not Found"}, {503, "503 Service Unavailable"}, {299, "299"}};
  for (const auto& [status, text] : rows) EXPECT_EQ(status_text(status), text);
}

TEST(HttpClient, FormBodiesAreUrlEncoded) {
  // A space becomes "+", so a real plus has to become %2B. Text that is already encoded is encoded
  // again: "%3Fsid" turns into "%253Fsid". An empty value keeps its "=".
  EXPECT_EQ(form_urlencoded({{"a b", "x+y/z=1&2"}, {"qs", "%3Fsid"}, {"e", ""}}),
            "a+b=x%2By%2Fz%3D1%262&qs=%253Fsid&e=");
}

TEST(CookieJar, StoresFindsAndRefusesCookies) {
  auto jar = CookieJar::create();
  ASSERT_TRUE(jar->add({"account.example", false, "/", false, 0, "deviceId", "abcdef"}).ok());
  ASSERT_TRUE(jar->add({"example", true, "/", false, 0, "userId", "ann@example.org"}).ok());
  // An expiry time of 1000 is long past, while 0 sets none. Adding the cookie succeeds, but find()
  // no longer returns it.
  ASSERT_TRUE(jar->add({"old.example", false, "/", false, 1000, "gone", "v"}).ok());

  EXPECT_EQ(jar->find("deviceId", "account.example", "/")->value, "abcdef");
  // Domains are compared without regard to case.
  EXPECT_EQ(jar->find("deviceId", "ACCOUNT.example", "/")->value, "abcdef");
  EXPECT_FALSE(jar->find("deviceId", "other.example", "/"));
  // The path has to be equal; a cookie for "/" is not found under "/pass".
  EXPECT_FALSE(jar->find("deviceId", "account.example", "/pass"));
  EXPECT_TRUE(jar->find("userId", "example", "/")->include_subdomains);
  EXPECT_EQ(jar->find("userId", "sts.hlth.Example", "/")->value, "ann@example.org");
  // The name ends in "example" but has no dot before it, so it is not a subdomain.
  EXPECT_FALSE(jar->find("userId", "badexample", "/"));
  // Stored without include_subdomains, so this cookie answers to its exact host alone.
  EXPECT_FALSE(jar->find("deviceId", "x.account.example", "/"));
  EXPECT_FALSE(jar->find("gone", "old.example", "/"));

  struct Row {
    Cookie cookie;
    std::string error;
  };
  // A semicolon or tab would break the cookie's text form. The message names the cookie once its
  // name is valid, but it does not repeat a bad name or a value.
  const std::vector<Row> refused = {
      {{"h", false, "/", false, 0, "n", "a;b"},
       "cookie store refused cookie n: invalid character in its value"},
      {{"h", false, "/", false, 0, "n", "a\tb"},
       "cookie store refused cookie n: invalid character in its value"},
      {{"h", false, "/", false, 0, "", "v"}, "cookie store refused a cookie: invalid name"},
      {{"h", false, "/", false, 0, "a b", "v"}, "cookie store refused a cookie: invalid name"},
      {{"", false, "/", false, 0, "n", "v"}, "cookie store refused cookie n: invalid domain or path"},
      {{"h", false, "x", false, 0, "n", "v"}, "cookie store refused cookie n: invalid domain or path"},
  };
  for (const auto& row : refused) {
    auto added = jar->add(row.cookie);
    ASSERT_FALSE(added.ok()) << row.error;
    EXPECT_EQ(added.error().plain_text(), row.error);
  }
}

}  // namespace
}  // namespace tarvelin::net
