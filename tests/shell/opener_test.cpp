/*
 * Checks by table which targets opener_uri accepts and that a refusal repeats the rejected target
 * in its error text.
 */
#include "shell/opener.hpp"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(Opener, WebMailAndFileTargetsPassOthersAreRefused) {
  struct Case {
    const char* url;
    const char* uri;  // null: refused
  } cases[] = {
      {"https://example.org/docs?a=1", "https://example.org/docs?a=1"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"tel:+3312345", "tel:+3312345"},
      {"file:///tmp/a.rpk", "file:///tmp/a.rpk"},
      {"/tmp/my watch face.bin", "file:///tmp/my%20watch%20face.bin"},
      {"javascript:alert(1)", nullptr},
      {"tarvelin://open?x=1", nullptr},
      {"smb://host/share", nullptr},
      {"relative/path.txt", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Accepted URIs come back unchanged, even with an upper-case scheme. An absolute path is
    // turned into a file URI with its spaces escaped, so "/tmp/my watch face.bin" ends in
    // "my%20watch%20face.bin", while a relative path is refused.
    auto r = opener_uri(c.url);
    if (c.uri) {
      ASSERT_TRUE(r.ok()) << c.url;
      EXPECT_EQ(*r, c.uri);
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().plain_text(), std::string("refusing to open ") + c.url);
    }
  }
}

}  // namespace
}  // namespace tarvelin
