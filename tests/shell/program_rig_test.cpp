#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "rig_client.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;
using testing::RigClient;

// Run only by bridge_program_test.sh, against the running program: TARVELIN_RIG_URL is the address it
// announced, TARVELIN_PROGRAM the program itself.
TEST(TarvelinProgramRig, DISABLED_TheRunningProgramAnswersThroughItsBridge) {
  const char* url = std::getenv("TARVELIN_RIG_URL");
  const char* program = std::getenv("TARVELIN_PROGRAM");
  ASSERT_NE(url, nullptr);
  ASSERT_NE(program, nullptr);
  std::smatch m;
  const std::string address = url;
  ASSERT_TRUE(
      std::regex_match(address, m, std::regex(R"((http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{32}))")));
  const std::string origin = m[1], token = m[2];
  const std::string socket = "ws" + origin.substr(4) + "/bridge?token=" + token;

  RigClient client;
  auto page = client.get(origin + "/index.html");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_THAT(page.body, ::testing::HasSubstr("<html"));

  RigClient refused;
  EXPECT_EQ(refused.connect(socket, "http://evil.example"), 403u);
  ASSERT_EQ(client.connect(socket, origin.c_str()), 101u);

  client.send(testing::invoke(1, "get_build_info"));
  client.send(testing::invoke(2, "app_get_config"));
  client.send(testing::invoke(3, "plugin:app|name"));
  client.send(testing::invoke(4, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}));
  auto info = client.answer(1), config = client.answer(2), name = client.answer(3), opener = client.answer(4);
  ASSERT_TRUE(info && config && name && opener);
  EXPECT_TRUE(info->contains("ok")) << info->dump();
  ASSERT_TRUE(config->contains("ok")) << config->dump();
  EXPECT_TRUE((*config)["ok"].is_object());
  EXPECT_EQ((*name)["ok"], "Tarvelin");
  EXPECT_EQ((*opener)["error"], "Not allowed to open url file:///etc/passwd");

  // A second launch with a link hands it to the running program, whose event reaches the socket.
  const std::string second =
      std::string("'") + program + "' 'tarvelin://qr?source=deviceQr&id=7' >/dev/null 2>&1";
  EXPECT_EQ(std::system(second.c_str()), 0);
  auto event = client.event("deviceQr");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["payload"], "tarvelin://qr?source=deviceQr&id=7");

  // The close request's answer: the program ends (no answer comes back).
  client.send(testing::invoke(5, "cleanup_before_exit"));
}

}  // namespace
}  // namespace tarvelin
