/*
 * Checks URL parsing and the decoding of query strings. Url::parse is run over accepted inputs,
 * comparing the normalized text and its parts, and over rejected ones, comparing the reason. The
 * remaining tests cut a URL before its query and split a query into decoded pairs or a map. The
 * map tests start from a parsed Url, so they also depend on the parser separating query from
 * fragment.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/url.hpp"

namespace tarvelin {
namespace {

TEST(Url, ParsesAbsoluteUrls) {
  struct Case {
    const char* input;
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    std::optional<std::string> query;
  };
  // The scheme is lowered for every URL, the host only for special schemes: "Host" stays under
  // tarvelin while "Example.ORG" is lowered under https. Outer blanks are trimmed and inner ones
  // escaped, and ü becomes its two UTF-8 bytes, %C3%BC. User and port stay in the text but are not
  // part of host().
  const Case cases[] = {
      {"tarvelin://open?source=res&res=a", "tarvelin://open?source=res&res=a", "tarvelin", "open", "",
       "source=res&res=a"},
      {"tarvelin://h/p/q", "tarvelin://h/p/q", "tarvelin", "h", "/p/q", std::nullopt},
      {"TARVELIN://Host/x?", "tarvelin://Host/x?", "tarvelin", "Host", "/x", ""},
      {"https://Example.ORG:8443/a?b=c#frag", "https://example.org:8443/a?b=c#frag", "https", "example.org",
       "/a", "b=c"},
      {"  tarvelin://x?a=b c\n ", "tarvelin://x?a=b%20c", "tarvelin", "x", "", "a=b%20c"},
      {"tarvelin://x/ü?q=ü", "tarvelin://x/%C3%BC?q=%C3%BC", "tarvelin", "x", "/%C3%BC", "q=%C3%BC"},
      {"tarvelin:opaque", "tarvelin:opaque", "tarvelin", "", "opaque", std::nullopt},
      {"tarvelin://user@h:1/", "tarvelin://user@h:1/", "tarvelin", "h", "/", std::nullopt},
      {"tarvelin://[::1]:80/", "tarvelin://[::1]:80/", "tarvelin", "[::1]", "/", std::nullopt},
      // Special schemes always have a host, however many slashes come first, and a path of at least "/".
      {"http:host", "http://host/", "http", "host", "/", std::nullopt},
      {"https:///host?x", "https://host/?x", "https", "host", "/", "x"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.error().plain_text();
    EXPECT_EQ(u->as_str(), c.text) << c.input;
    EXPECT_EQ(u->scheme(), c.scheme) << c.input;
    EXPECT_EQ(u->host(), c.host) << c.input;
    EXPECT_EQ(u->path(), c.path) << c.input;
    // The copy into std::string gives both sides of the comparison the same optional type.
    EXPECT_EQ(u->query() ? std::optional<std::string>(std::string(*u->query())) : std::nullopt, c.query)
        << c.input;
  }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
  // A scheme must begin with a letter, so "1abc:" is not taken as one and the input counts as
  // relative. Port 99999 is above the limit of 65535. A port or a slash does not make up for a
  // missing host.
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"no scheme here", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"1abc://x", "relative URL without a base"},
      {"tarvelin://a b/", "invalid domain character"},
      {"tarvelin://a<b/", "invalid domain character"},
      {"tarvelin://h:99999/", "invalid port number"},
      {"tarvelin://h:8x/", "invalid port number"},
      {"tarvelin://[::1/", "invalid IPv6 address"},
      {"tarvelin://[zz]/", "invalid IPv6 address"},
      {"https://", "empty host"},
      {"https://:443/", "empty host"},
      {"tarvelin://:80/", "empty host"},
  };
  for (const auto& [input, reason] : cases) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u.ok()) << input;
    EXPECT_EQ(u.error().plain_text(), reason) << input;
  }
}

TEST(Url, WithoutQueryDropsQueryAndFragment) {
  EXPECT_EQ(Url::parse("tarvelin://cb/path?code=secret&state=s#token=t")->without_query(),
            "tarvelin://cb/path");
  // With no question mark present, the cut has to be made at the fragment.
  EXPECT_EQ(Url::parse("tarvelin://cb#token=t")->without_query(), "tarvelin://cb");
  EXPECT_EQ(Url::parse("tarvelin://cb/")->without_query(), "tarvelin://cb/");
}

TEST(FormUrlencoded, DecodesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between ampersands are skipped, and a piece is split at its first equals sign, so
  // "k=a=b" gives "a=b". Plus signs turn into blanks before percent decoding; in the other order
  // %2B would end up as a blank. Incomplete escapes stay as written, and the byte FF, which is not
  // UTF-8, becomes U+FFFD, encoded EF BF BD.
  const std::pair<const char*, Pairs> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"ua=Mozilla%2F5.0+(X11)", {{"ua", "Mozilla/5.0 (X11)"}}},
      {"n%61me=%E4%BD%A0%E5%A5%BD", {{"name", "你好"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"lossy=%FF", {{"lossy", "\xEF\xBF\xBD"}}},
      {"plus=%2B", {{"plus", "+"}}},
      {"", {}},
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(form_urlencoded_parse(query), pairs) << query;
}

TEST(FormUrlencoded, QueryMapKeepsTheLastValue) {
  // The pairs arrive as a=1, b=2, a=3; the later a replaces the first, which leaves two entries.
  EXPECT_EQ(query_map(*Url::parse("tarvelin://x?a=1&b=2&a=3")),
            (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  EXPECT_TRUE(query_map(*Url::parse("tarvelin://x")).empty());
  EXPECT_EQ(query_map(*Url::parse("tarvelin://x?a=b#c=d")), (std::map<std::string, std::string>{{"a", "b"}}));
}

}  // namespace
}  // namespace tarvelin
