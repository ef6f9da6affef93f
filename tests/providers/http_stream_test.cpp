// Streaming bodies, response headers, download files and the destination check of guarded requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "community/download_file.hpp"
#include "core/helpers_temp_dir.hpp"
#include "lib/async/runtime.hpp"
#include "net/http_client.hpp"
#include "providers/fake_http_server.hpp"

namespace tarvelin::net {
namespace {

using ::testing::HasSubstr;

// One server offers a body of known length, one without a declared length, an error and a
// redirect; each test makes its requests through the same plain client.
class Streaming : public ::testing::Test {
 protected:
  Streaming() {
    auto& r = server.routes();
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Kind", "big");
      res.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
    });
    r.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Called again with the offset reached so far: 0, 10000 and 20000 each write a piece, and
      // 30000 ends the body. Chunked answers carry no Content-Length, so the client cannot know
      // the total.
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 30000) {
          sink.done();
          return true;
        }
        sink.write(std::string(10000, 'c').data(), 10000);
        return true;
      });
    });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    r.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/big"); });
    server.start();
  }
  testing::FakeHttpServer server;
  HttpClient client =
      *HttpClientBuilder().build();  // no desktop proxy: the GSettings tests set their backend first
};

TEST_F(Streaming, ChunksArriveInOrderAfterTheHead) {
  HttpRequest request;
  request.url = server.origin() + "/hop";
  std::string got;
  std::optional<HttpResponseHead> seen;
  auto head = client.stream(request, {[&](const HttpResponseHead& h) -> Result<void> {
                                        // The head has to come before the first piece of body, and
                                        // nothing from the redirect's own answer may reach the
                                        // sink.
                                        EXPECT_TRUE(got.empty());
                                        seen = h;
                                        return {};
                                      },
                                      [&](std::string_view chunk) -> Result<void> {
                                        got.append(chunk);
                                        return {};
                                      }});
  ASSERT_TRUE(head.ok()) << head.error().plain_text();
  // The status is that of /big: the redirect has been followed and its 302 is not reported.
  EXPECT_EQ(head->status, 200);
  // Sent as X-Kind and found in other spellings, so header lookup ignores case.
  EXPECT_EQ(head->header("x-kind"), "big");
  EXPECT_EQ(head->content_length(), 1u << 20);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->header("X-KIND"), "big");
  EXPECT_EQ(got, std::string(1 << 20, 'b'));

  // The same request without callbacks gathers the body in memory and has to reach the same size.
  auto plain = client.perform(request);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->body.size(), 1u << 20);
}

TEST_F(Streaming, ASinkErrorOrTheCapStopsTheTransfer) {
  HttpRequest request;
  request.url = server.origin() + "/big";
  // The head callback may be null. An error returned by the sink ends the transfer and comes back
  // unchanged as the result of stream().
  auto stopped = client.stream(
      request, {nullptr, [](std::string_view) -> Result<void> { return CoreError::message("disk full"); }});
  EXPECT_EQ(stopped.error().plain_text(), "disk full");
  // The body has 1048576 bytes, far over this cap, and perform() fails instead of returning a
  // shortened body.
  request.max_body = 1000;
  EXPECT_THAT(client.perform(request).error().plain_text(), HasSubstr("is larger than 1000 bytes"));
}

TEST_F(Streaming, GuardedRequestsCheckEveryConnectedAddress) {
  HttpRequest request;
  request.url = server.origin() + "/hop";
  std::vector<std::string> asked;
  // Gets the numeric address that is about to be used, and false refuses it.
  request.allow_address = [&](const std::string& ip) {
    asked.push_back(ip);
    return false;
  };
  auto refused = client.perform(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().plain_text(), HasSubstr("destination address not allowed"));
  // One entry: the refusal ended the request at the first address, with no further try.
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
  request.allow_address = [](const std::string&) { return true; };
  auto allowed = client.perform(request);
  ASSERT_TRUE(allowed.ok()) << allowed.error().plain_text();
  EXPECT_EQ(allowed->body.size(), 1u << 20);
}

TEST_F(Streaming, DownloadsReportProgressAndLeaveNoPartialFile) {
  tarvelin::testing::TempDir dir;
  std::vector<ProgressData> messages;
  ProgressChannel progress = [&](const ProgressData& d) { messages.push_back(d); };
  HttpRequest request;
  request.url = server.origin() + "/chunked";
  // The test does not create the tmp folder itself.
  const auto target = dir.path() / "tmp" / "x.bin";
  ASSERT_TRUE(async::block_on(download_to_file(client, request, target, progress)).ok());
  EXPECT_EQ(std::filesystem::file_size(target), 30000u);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), (ProgressData{1.0f, "finished", "下载完成"}));
  // Leaves out the last message, which is the finished one. Writing i + 1 on the left avoids
  // size() - 1, which would wrap for an empty list.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i].progress, 0.0f) << "no declared total";
    EXPECT_EQ(messages[i].status_text, "0.00%");
  }

  request.url = server.origin() + "/missing";
  const auto missing = dir.path() / "tmp" / "y.bin";
  auto failed = async::block_on(download_to_file(client, request, missing, progress));
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().plain_text(), HasSubstr("404 Not Found"));
  // Neither the target nor its .part file may remain, so an error page is never taken for a
  // download.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(missing.string() + ".part"));
}

TEST(ProgressThrottleRule, ReportsOnHundredthsOrAfter100Ms) {
  using Clock = tarvelin::ProgressThrottle::Clock;
  // Times are computed from one fixed start, so the test neither sleeps nor depends on the speed
  // of the machine.
  const auto t0 = Clock::now();
  tarvelin::ProgressThrottle known(1000, t0);
  // 15 of 1000 is 1.5 percent and no time has passed, so nothing is reported; 20 is exactly 2
  // percent and is. 25 falls between two steps again, but more than 100 ms have gone by.
  EXPECT_FALSE(known.should_report(15, t0));
  EXPECT_TRUE(known.should_report(20, t0));
  EXPECT_TRUE(known.should_report(25, t0 + std::chrono::milliseconds(101)));
  EXPECT_EQ(known.message(375).status_text, "37.50%");
  tarvelin::ProgressThrottle unknown(0, t0);
  // With a total of 0 there is no percentage, so time alone decides, and exactly 100 ms is not yet
  // enough.
  EXPECT_FALSE(unknown.should_report(100, t0 + std::chrono::milliseconds(100)));
  EXPECT_TRUE(unknown.should_report(100, t0 + std::chrono::milliseconds(101)));
}

TEST(SafeFileComponent, KeepsOnlyTheLastComponent) {
  // A backslash separates folders too, even on systems where it is an ordinary character in a
  // name.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"a.bin", "a.bin"}, {"../../x.bin", "x.bin"}, {"/etc/passwd", "passwd"}, {"a\\b.rpk", "b.rpk"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(*tarvelin::safe_file_component(in), out) << in;
  // A trailing slash leaves an empty last component, which is refused like "." and "..".
  for (const char* bad : {"", "..", "dir/", "."})
    EXPECT_FALSE(tarvelin::safe_file_component(bad).ok()) << bad;
}

}  // namespace
}  // namespace tarvelin::net
