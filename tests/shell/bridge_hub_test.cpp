/*
 * Drives a BridgeHub with JSON messages as a page would send them and checks what comes back.
 * receive() takes an invoke from a peer, the hub hands it to the invoke handler or, for plugin
 * commands, to the plugin router, and the responder passed along sends the answer to that peer.
 * The fixture keeps plain calls unanswered in calls_, so a test chooses when and from which thread
 * to answer, while plugin calls are answered at once. Channel messages and events start at the hub
 * and go to one peer or to all.
 */
#include "shell/bridge_hub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "frontapi/channel.hpp"

namespace tarvelin::bridge {
namespace {

using nlohmann::json;

// A peer that keeps every message it was sent, parsed.
struct FakePeer {
  std::vector<json> got;
  // Guards got, because a responder may be called on another thread and the sender then runs
  // there.
  std::mutex m;
  // The returned function holds a pointer to this peer, so the peer must outlive its registration
  // in the hub.
  PeerSender sender() {
    return [this](std::string text) {
      std::lock_guard lock(m);
      got.push_back(json::parse(text));
    };
  }
  std::vector<json> messages() {
    std::lock_guard lock(m);
    return got;
  }
};

// One invoke as the handler received it. Keeping the responder here keeps the invoke open;
// destroying it unused makes the hub answer with an error.
struct Call {
  std::string cmd;
  json args;
  InvokeResponder respond;
};

class BridgeHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.set_invoke_handler([this](const std::string& cmd, const std::string& args, InvokeResponder respond) {
      calls_.push_back({cmd, json::parse(args), std::move(respond)});
    });
    hub_.set_plugin_router([this](const PluginCall& call, InvokeResponder respond) {
      plugin_calls_.push_back(call);
      respond(std::string(R"("plugin answer")"));
    });
    // Both peers carry the same window label, so answers and channels can be told apart by peer id
    // alone.
    a_ = hub_.add_peer({"main", true}, peer_a_.sender());
    b_ = hub_.add_peer({"main", true}, peer_b_.sender());
  }

  static std::string invoke(std::uint32_t id, const std::string& cmd, const json& args) {
    return json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
  }

  BridgeHub hub_;
  FakePeer peer_a_, peer_b_;
  PeerId a_ = 0, b_ = 0;
  // Declared after the hub and the peers so that it is destroyed before them: responders still
  // held at the end of a test send their error answer through objects that are still alive.
  std::vector<Call> calls_;
  std::vector<PluginCall> plugin_calls_;
};

TEST_F(BridgeHubTest, AnswersGoToTheCallingPeerOnlyAndOncePerInvoke) {
  hub_.receive(a_, invoke(7, "get_build_info", json::object()));
  hub_.receive(b_, invoke(7, "app_get_config", json::object()));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].cmd, "get_build_info");
  EXPECT_EQ(calls_[1].cmd, "app_get_config");

  // Both invokes use id 7 and are answered in reverse order, so neither the id nor the order of
  // arrival can decide which peer gets which answer.
  calls_[1].respond(std::string(R"({"x":1})"));
  calls_[0].respond(CoreError::message("No devices are connected"));
  calls_[0].respond(std::string("1"));  // a second answer is dropped

  EXPECT_THAT(
      peer_a_.messages(),
      ::testing::ElementsAre(json::parse(R"({"kind":"answer","id":7,"error":"No devices are connected"})")));
  EXPECT_THAT(peer_b_.messages(),
              ::testing::ElementsAre(json::parse(R"({"kind":"answer","id":7,"ok":{"x":1}})")));
}

TEST_F(BridgeHubTest, ResponderDroppedUnusedAnswersAnError) {
  hub_.receive(a_, invoke(3, "slow", json::object()));
  calls_.clear();  // the handler lets go of the responder without answering
  ASSERT_EQ(peer_a_.messages().size(), 1u);
  EXPECT_EQ(peer_a_.messages()[0],
            json::parse(R"({"kind":"answer","id":3,"error":"slow ended without an answer"})"));
}

TEST_F(BridgeHubTest, AnswersFromAnotherThreadAndForAGonePeer) {
  hub_.receive(a_, invoke(1, "x", json::object()));
  hub_.receive(b_, invoke(2, "x", json::object()));
  // The peer goes while its invoke is still open; the late answer to it below has to vanish
  // without harm.
  hub_.remove_peer(b_);
  // Joining at once means the answers have been given before the checks run, and calls_ is not
  // touched by two threads at the same time.
  std::thread([&] {
    calls_[0].respond(std::string("null"));
    calls_[1].respond(std::string("null"));
  }).join();
  EXPECT_EQ(peer_a_.messages().size(), 1u);
  EXPECT_TRUE(peer_b_.messages().empty());
}

TEST_F(BridgeHubTest, AnswerThatIsNotJsonBecomesAnError) {
  hub_.receive(a_, invoke(4, "x", json::object()));
  // The handler answers with text, and the hub checks it before it reaches the page. The page
  // still gets an answer, so its invoke does not stay open.
  calls_[0].respond(std::string("{not json"));
  ASSERT_EQ(peer_a_.messages().size(), 1u);
  EXPECT_EQ(peer_a_.messages()[0]["error"], "the answer of x is not valid JSON");
}

TEST_F(BridgeHubTest, ChannelsAreRewrittenAndReachTheirOwnerOnly) {
  // Both pages chose the same N; each gets its own process-wide channel.
  hub_.receive(a_,
               invoke(1, "scan", {{"cb", "__CHANNEL__:5"}, {"nested", {{"list", {"__CHANNEL__:6", 1}}}}}));
  hub_.receive(b_, invoke(1, "scan", {{"cb", "__CHANNEL__:5"}, {"text", "__CHANNEL__:x"}}));
  ASSERT_EQ(calls_.size(), 2u);
  // Dereferences the parse result unchecked, so it may be used only on values that the hub must
  // have turned into a channel reference.
  auto id_of = [](const json& v) { return *frontapi::parse_channel_ref(v); };
  const std::uint32_t a5 = id_of(calls_[0].args["cb"]);
  const std::uint32_t a6 = id_of(calls_[0].args["nested"]["list"][0]);
  const std::uint32_t b5 = id_of(calls_[1].args["cb"]);
  EXPECT_NE(a5, b5);
  EXPECT_NE(a5, a6);
  EXPECT_EQ(calls_[0].args["nested"]["list"][1], 1);
  EXPECT_EQ(calls_[1].args["text"], "__CHANNEL__:x");  // not a reference: left alone
  // Three channels: 5 and 6 of the first page and 5 of the second. The text ending in x has no
  // number and opens none.
  EXPECT_EQ(hub_.channel_count(), 3u);

  // The same page channel used again keeps its id.
  hub_.receive(a_, invoke(2, "scan", {{"cb", "__CHANNEL__:5"}}));
  EXPECT_EQ(id_of(calls_[2].args["cb"]), a5);

  ASSERT_TRUE(hub_.send_channel(a5, R"({"progress":0.5})").ok());
  ASSERT_TRUE(hub_.send_channel(b5, "[1,2]").ok());
  // The message carries the page's own number 5 again, not the process-wide id that send_channel()
  // was given.
  EXPECT_THAT(
      peer_a_.messages(),
      ::testing::ElementsAre(json::parse(R"({"kind":"channel","channel":5,"message":{"progress":0.5}})")));
  EXPECT_THAT(peer_b_.messages(),
              ::testing::ElementsAre(json::parse(R"({"kind":"channel","channel":5,"message":[1,2]})")));

  // Text that is not JSON is refused while the channel is still open, so this failure is not about
  // a closed channel.
  EXPECT_FALSE(hub_.send_channel(a5, "{oops").ok());
  hub_.remove_peer(a_);
  // Removing the first peer closes both of its channels, 3 - 2 = 1, and leaves the channel of the
  // other page open.
  EXPECT_EQ(hub_.channel_count(), 1u);
  auto gone = hub_.send_channel(a5, "1");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().plain_text(), "channel " + std::to_string(a5) + " is closed");
  EXPECT_FALSE(hub_.send_channel(999999, "1").ok());
}

TEST_F(BridgeHubTest, EventsGoToEveryPeer) {
  ASSERT_TRUE(hub_.broadcast_event("device-connected", R"({"name":"Band"})").ok());
  const json expected =
      json::parse(R"({"kind":"event","name":"device-connected","payload":{"name":"Band"}})");
  EXPECT_THAT(peer_a_.messages(), ::testing::ElementsAre(expected));
  EXPECT_THAT(peer_b_.messages(), ::testing::ElementsAre(expected));

  auto bad = hub_.broadcast_event("x", "alert(1)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().plain_text(), "event payload is not valid JSON");
  // The payload is valid here. The name is not: a lone 0xff byte is not UTF-8 and cannot be
  // written as JSON text.
  EXPECT_FALSE(hub_.broadcast_event("\xff", "null").ok());
  // Still the one message from the good event, so neither refused event reached a page.
  EXPECT_EQ(peer_a_.messages().size(), 1u);
}

// An answer needs an id to go to. Cases without a usable one are dropped: missing, negative,
// fractional, a string, or 4294967296, which is one more than 32 bits can hold. With id 9 present,
// each mistake gets its own error text.
TEST_F(BridgeHubTest, MalformedMessages) {
  struct Case {
    const char* text;
    const char* error;  // null: dropped without an answer
  } cases[] = {
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"({"kind":"invoke","cmd":"x","args":{}})", nullptr},
      {R"({"kind":"invoke","id":-1,"cmd":"x","args":{}})", nullptr},
      {R"({"kind":"invoke","id":4294967296,"cmd":"x","args":{}})", nullptr},
      {R"({"kind":"invoke","id":1.5,"cmd":"x","args":{}})", nullptr},
      {R"({"kind":"invoke","id":"9","cmd":"x","args":{}})", nullptr},
      {R"({"kind":"answer","id":9,"ok":1})", "bridge message is not an invoke"},
      {R"({"id":9,"cmd":"x"})", "bridge message is not an invoke"},
      {R"({"kind":"invoke","id":9,"args":{}})", "invoke without a command name"},
      {R"({"kind":"invoke","id":9,"cmd":5,"args":{}})", "invoke without a command name"},
      {R"({"kind":"invoke","id":9,"cmd":"x","args":[1]})", "the arguments of x are not a JSON object"},
      {R"({"kind":"invoke","id":9,"cmd":"plugin:nobar","args":{}})", "invalid plugin command plugin:nobar"},
      {R"({"kind":"invoke","id":9,"cmd":"plugin:|open","args":{}})", "invalid plugin command plugin:|open"},
      {R"({"kind":"invoke","id":9,"cmd":"plugin:dialog|","args":{}})",
       "invalid plugin command plugin:dialog|"},
  };
  for (const auto& c : cases) {
    // A fresh peer for each case keeps the messages of earlier cases out of the check.
    FakePeer peer;
    const PeerId id = hub_.add_peer({"main", true}, peer.sender());
    hub_.receive(id, c.text);
    auto got = peer.messages();
    if (!c.error) {
      EXPECT_TRUE(got.empty()) << c.text;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.text;
      EXPECT_EQ(got[0], json({{"kind", "answer"}, {"id", 9}, {"error", c.error}})) << c.text;
    }
    hub_.remove_peer(id);
  }
  // None of the malformed messages may reach a handler, whether or not it was answered.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(plugin_calls_.empty());
}

// `depth` arrays around a channel reference, as the arguments' "a".
std::string nested_invoke(std::size_t depth) {
  // The text is put together by hand, so no JSON value of that depth has to be built or written
  // out by the test itself.
  return R"({"kind":"invoke","id":9,"cmd":"x","args":{"a":)" + std::string(depth, '[') +
         R"("__CHANNEL__:4")" + std::string(depth, ']') + "}}";
}

TEST_F(BridgeHubTest, ArgumentsNestedTooDeeplyAreRefusedAndTheHubKeepsServing) {
  struct Case {
    // The object counts as the first level, so nested_invoke() gets one less: 127 arrays inside
    // the object make 128 levels, the deepest accepted. The case of 100000 would strain code that
    // recurses once per level.
    std::size_t depth;  // of the arguments object
    bool taken;
  } cases[] = {{128, true}, {129, false}, {100000, false}};
  for (const auto& c : cases) {
    FakePeer peer;
    const PeerId id = hub_.add_peer({"main", true}, peer.sender());
    // Lets go of the responder from the previous case. Its peer has been removed from the hub by
    // then, so the error answer has nowhere to go.
    calls_.clear();
    hub_.receive(id, nested_invoke(c.depth - 1));
    if (c.taken) {
      ASSERT_EQ(calls_.size(), 1u) << c.depth;
      const json* inner = &calls_[0].args["a"];
      while (inner->is_array()) inner = &(*inner)[0];
      EXPECT_TRUE(frontapi::parse_channel_ref(*inner).has_value())
          << "the reference deep inside is rewritten";
      // Nothing has been sent yet because the responder is still held in calls_.
      EXPECT_TRUE(peer.messages().empty());
    } else {
      EXPECT_TRUE(calls_.empty()) << c.depth;
      EXPECT_EQ(
          peer.messages(),
          std::vector<json>{json({{"kind", "answer"},
                                  {"id", 9},
                                  {"error", "the arguments of x have nesting deeper than 128 levels"}})})
          << c.depth;
    }
    // Must come before the local peer goes out of scope, since the hub holds a sender that points
    // to it.
    hub_.remove_peer(id);
  }
  hub_.receive(a_, R"({"kind":"invoke","id":1,"cmd":"get_build_info"})");
  // The last refused case left calls_ empty, so the one entry is this new call.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(BridgeHubTest, MissingArgumentsAreAnEmptyObject) {
  hub_.receive(a_, R"({"kind":"invoke","id":1,"cmd":"get_build_info"})");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].args, json::object());
}

TEST_F(BridgeHubTest, PluginCallsGoToTheRouterWithTheCallersOrigin) {
  FakePeer remote;
  const PeerId r = hub_.add_peer({"other", false}, remote.sender());
  hub_.receive(r, invoke(5, "plugin:path|basename", {{"path", "/a/b.rpk"}, {"cb", "__CHANNEL__:1"}}));
  ASSERT_EQ(plugin_calls_.size(), 1u);
  const PluginCall& call = plugin_calls_[0];
  EXPECT_EQ(call.peer, r);
  EXPECT_EQ(call.plugin, "path");
  EXPECT_EQ(call.command, "basename");
  EXPECT_EQ(call.origin.window_label, "other");
  // The router sees the label and the local flag given to add_peer(), not anything the message
  // says about itself.
  EXPECT_FALSE(call.origin.local);
  EXPECT_EQ(json::parse(call.args_json)["path"], "/a/b.rpk");
  // Channel references are rewritten for plugin calls as well, before the router gets the
  // arguments.
  EXPECT_TRUE(frontapi::parse_channel_ref(json::parse(call.args_json)["cb"]).has_value());
  EXPECT_THAT(remote.messages(),
              ::testing::ElementsAre(json::parse(R"({"kind":"answer","id":5,"ok":"plugin answer"})")));
  EXPECT_TRUE(calls_.empty());
}

TEST(BridgeHubWithoutHandlers, UnknownCommandsAreAnswered) {
  BridgeHub hub;
  FakePeer peer;
  // No handler or router is set on this hub. A command must still be answered, with an error
  // naming the command or the plugin.
  const PeerId p = hub.add_peer({}, peer.sender());
  hub.receive(p, R"({"kind":"invoke","id":1,"cmd":"x","args":{}})");
  hub.receive(p, R"({"kind":"invoke","id":2,"cmd":"plugin:dialog|open","args":{}})");
  EXPECT_THAT(
      peer.messages(),
      ::testing::ElementsAre(json::parse(R"({"kind":"answer","id":1,"error":"command x not found"})"),
                             json::parse(R"({"kind":"answer","id":2,"error":"plugin dialog not found"})")));
}

}  // namespace
}  // namespace tarvelin::bridge
