/*
 * The tests start a real server on the loopback address with the hub behind it, then check who
 * gets in and what a joined socket receives. A command travels from a client through the hub to
 * the fixture's handler, and its responder sends the answer back. Events and channel messages
 * start at the shell, which passes them to the same hub for delivery. The tests at the end call
 * the request checks directly, with a fixed port and token, and need no server.
 */
#include "shell/rig_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/asset_source.hpp"
#include "app/fake_shell.hpp"
#include "frontapi/channel.hpp"
#include "frontapi/dispatcher.hpp"
#include "rig_client.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;
using testing::RigClient;

// Holds a few files in memory under keys with a leading slash. An unknown key gives nullopt, which
// leaves any fallback to serve_asset.
class MapAssets : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // The map's default comparison takes only std::string, so the view is copied for the lookup.
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }

 private:
  // The contents all differ, so a response body tells which file was served.
  std::map<std::string, std::string> files_ = {
      {"/index.html", "<!DOCTYPE html><title>start</title>"},
      {"/device/info.html", "<!DOCTYPE html><title>info</title>"},
      {"/static/app.js", "console.log(1)"},
  };
};

// A shell whose events and channels go to the hub, as the window's shell hands them on.
class HubShell : public FakeShell {
 public:
  explicit HubShell(bridge::BridgeHub& hub) : FakeShell(AppPaths{}), hub_(hub) {}
  Result<void> deliver_event(const std::string& name, const std::string& payload_json) override {
    return hub_.broadcast_event(name, payload_json);
  }
  Result<void> deliver_channel(std::uint32_t id, const std::string& message_json) override {
    return hub_.send_channel(id, message_json);
  }

 private:
  bridge::BridgeHub& hub_;
};

class RigServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's dispatcher, plus one command that reports progress on its channel from another thread.
    auto commands = frontapi::invoke_handler();
    hub_.set_invoke_handler(
        [this, commands](const std::string& cmd, const std::string& args, InvokeResponder respond) {
          // Every other command goes to the real handler unchanged, so its answers here are the
          // program's own.
          if (cmd != "test_progress") return commands(cmd, args, std::move(respond));
          // The argument is a text such as "__CHANNEL__:77", from which the channel's id is read.
          auto id = frontapi::parse_channel_ref(json::parse(args)["cb"]);
          ASSERT_TRUE(id.has_value());
          // The thread is detached, so nothing joins it. The test waits for the answer instead,
          // which is sent after both progress messages.
          std::thread([this, id, respond = std::move(respond)] {
            frontapi::Channel channel(
                *id, [this](std::uint32_t c, const std::string& m) { return shell_.deliver_channel(c, m); });
            EXPECT_TRUE(channel.send(json{{"progress", 0.5}}).ok());
            EXPECT_TRUE(channel.send(json{{"progress", 1}}).ok());
            // The result is passed as JSON text, here the value null.
            respond(std::string("null"));
          }).detach();
        });
    auto assets = std::make_shared<MapAssets>();
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The lambda's copy
    // of the shared pointer keeps the assets alive as long as the server may ask for them.
    auto rig = RigServer::start(
        hub_, [assets](std::string_view path) { return serve_asset(*assets, path); }, 0,
        [this](bridge::PeerId) { ++gone_; });
    ASSERT_TRUE(rig.ok()) << rig.error().full_text();
    rig_ = std::move(*rig);
    base_ = "http://127.0.0.1:" + std::to_string(rig_->port());
  }

  // The token is a parameter so that tests can also build addresses with a wrong one.
  std::string socket_url(const std::string& token) const {
    return "ws://127.0.0.1:" + std::to_string(rig_->port()) + "/bridge?token=" + token;
  }

  // Order matters: shell_ takes a reference to hub_, and members are destroyed in reverse, so the
  // server goes before the shell and the hub it works with.
  bridge::BridgeHub hub_;
  HubShell shell_{hub_};
  std::unique_ptr<RigServer> rig_;
  std::string base_;
  // Counts the peers reported as gone by the callback given to the server.
  int gone_ = 0;
};

TEST_F(RigServerTest, AddressAndTokenAreFreshAndLoopbackOnly) {
  EXPECT_NE(rig_->port(), 0);
  EXPECT_THAT(rig_->token(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(rig_->url(), base_ + "/?token=" + rig_->token());
  // Two calls in a row must give different tokens.
  EXPECT_NE(new_rig_token(), new_rig_token());
  auto second = RigServer::start(hub_, placeholder_asset_server(), rig_->port());
  EXPECT_FALSE(second.ok());  // the port is taken
}

TEST_F(RigServerTest, GetServesTheSameAssetsAsTheWindow) {
  RigClient client;
  // The table covers the path rules: the root with a query gives the start page, "/device/info"
  // finds "/device/info.html", and an unknown page gets the start page with status 200, not 404.
  struct Case {
    const char* path;
    unsigned status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/index.html", 200, "text/html", "<!DOCTYPE html><title>start</title>"},
      {"/?token=abc", 200, "text/html", "<!DOCTYPE html><title>start</title>"},
      {"/device/info", 200, "text/html", "<!DOCTYPE html><title>info</title>"},
      {"/static/app.js", 200, "text/javascript", "console.log(1)"},
      {"/no/such/page", 200, "text/html", "<!DOCTYPE html><title>start</title>"},
  };
  for (const auto& c : cases) {
    auto got = client.get(base_ + c.path);
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.content_type, c.type) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
}

TEST_F(RigServerTest, RequestsForAnotherHostAreRefused) {
  const std::string port = std::to_string(rig_->port());
  const std::string ours = "127.0.0.1:" + port;
  // The connection goes to the loopback address in each case; only the Host header varies. A
  // missing port or one that is off by one is refused too, so the whole text has to match.
  struct Case {
    std::string host;
    unsigned status;
  } cases[] = {
      {ours, 200},
      {"attacker.example:" + port, 403},
      {"localhost:" + port, 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:" + std::to_string(rig_->port() + 1), 403},
  };
  for (const auto& c : cases) {
    RigClient client;
    auto got = client.get(base_ + "/index.html", c.host.c_str());
    EXPECT_EQ(got.status, c.status) << c.host;
    if (c.status == 403) {
      // The body is checked as well, to show that no page content comes along with the refusal.
      EXPECT_EQ(got.body, "Forbidden") << c.host;
    }
  }
}

TEST_F(RigServerTest, SocketsWithoutTheRightTokenOrOriginAreRefused) {
  const std::string origin = base_;
  // A well-formed token that differs from the real one, whichever one the server drew.
  const std::string wrong =
      std::string(32, '0') == rig_->token() ? std::string(32, '1') : std::string(32, '0');
  // Origins are held as strings: pointers into temporaries would dangle by the time the loop runs.
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"ws://127.0.0.1:" + std::to_string(rig_->port()) + "/bridge", origin},
      {socket_url(wrong), origin},
      {socket_url(rig_->token().substr(0, 31)), origin},
      {socket_url(rig_->token() + "0"), origin},
      {socket_url(rig_->token()), std::nullopt},
      {socket_url(rig_->token()), "http://localhost:1"},
      {socket_url(rig_->token()), "http://127.0.0.1:" + std::to_string(rig_->port() + 1)},
      {socket_url(rig_->token()), origin + "/"},
      {socket_url(rig_->token()), "HTTP://127.0.0.1:" + std::to_string(rig_->port())},
      {socket_url(rig_->token()), "null"},
  };
  for (const auto& c : cases) {
    // A client holds one socket, so each attempt gets its own.
    RigClient client;
    EXPECT_EQ(client.connect(c.url, c.origin ? c.origin->c_str() : nullptr), 403u)
        << c.url << " " << c.origin.value_or("(no origin)");
  }
  EXPECT_EQ(gone_, 0);  // no refused socket ever joined the hub
}

TEST_F(RigServerTest, AJoinedSocketInvokesAndReceivesEventsAndChannels) {
  RigClient client, other;
  ASSERT_EQ(client.connect(socket_url(rig_->token()), base_.c_str()), 101u);
  ASSERT_EQ(other.connect(socket_url(rig_->token()), base_.c_str()), 101u);

  client.send(testing::invoke(1, "get_build_info"));
  auto info = client.answer(1);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->contains("ok")) << info->dump();

  client.send(testing::invoke(2, "app_get_config"));
  auto config = client.answer(2);
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->contains("ok")) << config->dump();
  EXPECT_TRUE((*config)["ok"].is_object());

  client.send(testing::invoke(3, "no_such_command"));
  auto unknown = client.answer(3);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ((*unknown)["error"], "command no_such_command not found");

  // The event reaches both sockets.
  std::thread([&] {
    EXPECT_TRUE(shell_.deliver_event("device-connected", R"({"name":"Band 9"})").ok());
  }).join();
  for (RigClient* c : {&client, &other}) {
    auto ev = c->event("device-connected");
    ASSERT_TRUE(ev.has_value());
    // The payload arrives as a JSON object, not as a text holding JSON.
    EXPECT_EQ((*ev)["payload"], json({{"name", "Band 9"}}));
  }

  // A channel's messages reach only the socket that passed it, under its own number, before the answer.
  client.send(testing::invoke(4, "test_progress", {{"cb", "__CHANNEL__:77"}}));
  auto done = client.answer(4);
  ASSERT_TRUE(done.has_value());
  std::vector<json> channel;
  // answer() took only the answer out, so the channel messages are still in the queue. They must
  // already be there, since they were sent before it.
  for (const auto& m : client.received()) {
    if (m["kind"] == "channel") channel.push_back(m);
  }
  EXPECT_THAT(channel, ::testing::ElementsAre(
                           json::parse(R"({"kind":"channel","channel":77,"message":{"progress":0.5}})"),
                           json::parse(R"({"kind":"channel","channel":77,"message":{"progress":1}})")));
  for (const auto& m : other.received()) EXPECT_NE(m["kind"], "channel") << m.dump();

  // A closed socket leaves the hub.
  client.close();
  // The server learns of the close only as the context turns, hence the wait. The other socket
  // stays open, so the count is exactly 1.
  EXPECT_TRUE(testing::spin_until([&] { return gone_ == 1; }));
}

TEST(RigRequestCheck, HostMustBeTheLoopbackAddressAndPortExactly) {
  EXPECT_TRUE(rig_host_allowed(4000, "127.0.0.1:4000"));
  for (const char* host : {"127.0.0.1", "localhost:4000", "rebind.example:4000", "127.0.0.1:40000",
                           "127.0.0.1:4000.", " 127.0.0.1:4000"})
    EXPECT_FALSE(rig_host_allowed(4000, host)) << host;
  // Null stands for a request without a Host header.
  EXPECT_FALSE(rig_host_allowed(4000, nullptr));
}

TEST(RigRequestCheck, TokenAndOriginMustBothMatchExactly) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(rig_request_allowed(token, 4000, token.c_str(), "http://127.0.0.1:4000"));
  EXPECT_FALSE(rig_request_allowed(token, 4000, nullptr, "http://127.0.0.1:4000"));
  EXPECT_FALSE(rig_request_allowed(token, 4000, token.c_str(), nullptr));
  EXPECT_FALSE(rig_request_allowed(token, 4000, "", "http://127.0.0.1:4000"));
  EXPECT_FALSE(rig_request_allowed("", 4000, "", "http://127.0.0.1:4000"));
  // The same hex digits in upper case are refused: the token is compared as text, not as a number.
  EXPECT_FALSE(rig_request_allowed(token, 4000, "0123456789ABCDEF0123456789ABCDEF", "http://127.0.0.1:4000"));
  EXPECT_FALSE(rig_request_allowed(token, 4000, token.c_str(), "http://127.0.0.1:40000"));
}

}  // namespace
}  // namespace tarvelin
