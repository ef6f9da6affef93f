/*
 * Checks small text and link helpers: hex coding, short ids inside a UUID, a start marker,
 * caseless search, random strings and link opening. The pure functions are run over tables or
 * single calls and share no state. The link test routes its opener into one FakeShell, which
 * records the opened URLs and can be told to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/fake_shell.hpp"
#include "tools/hex.hpp"
#include "tools/open_link.hpp"
#include "tools/random.hpp"
#include "tools/text.hpp"
#include "tools/uuid_match.hpp"

namespace tarvelin {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HexDecode, Table) {
  struct Case {
    std::string text;
    // A value here means the text must decode to it; nullopt means decoding must fail with exactly
    // the message in error.
    std::optional<Bytes> bytes;
    std::string error;
  };
  // Length is counted in bytes: "a\xc3\xa9b" has four, so it passes the odd-length check and fails
  // on its digits. Its literal is split because a hex escape takes in every hex digit that
  // follows, and the b would join it. The signs in "+f" and "-1" catch a decoder that relies on a
  // number parser.
  const Case cases[] = {
      {"badcfe", Bytes{0xBA, 0xDC, 0xFE}, ""},
      {"BADCFE", Bytes{0xBA, 0xDC, 0xFE}, ""},
      {"00ff7F", Bytes{0x00, 0xFF, 0x7F}, ""},
      {"", Bytes{}, ""},
      {"abc", std::nullopt, "Hex string has an odd length"},
      {"zz", std::nullopt, "invalid digit found in string"},
      {"00zz", std::nullopt, "invalid digit found in string"},
      {"+f", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"0 ", std::nullopt, "invalid digit found in string"},
      {"\xc3\xa9", std::nullopt, "invalid digit found in string"},
      {"a\xc3\xa9"
       "b",
       std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.text);
    if (c.bytes) {
      // The assertion leaves the test before *r could be read from a failed result. The streamed
      // text is evaluated only on failure, so error() is not asked of a success.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().plain_text();
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().plain_text(), c.error) << c.text;
    }
  }
}

TEST(HexPairValue, DigitsOfBothCases) {
  // The first argument is the high digit: 10 * 16 + 15 = 0xAF.
  EXPECT_EQ(*hex_pair_value('a', 'F'), 0xAF);
  EXPECT_EQ(*hex_pair_value('0', '9'), 0x09);
  EXPECT_EQ(hex_pair_value('g', '0').error().plain_text(), "invalid digit found in string");
}

TEST(HexEncode, LowerCaseZeroPaddedAndRoundTrips) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0F, 0xA5}), "000fa5");
  EXPECT_EQ(hex_encode(Bytes{}), "");
  // Every byte value goes through both directions, so no digit pair is left untested.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*hex_decode(hex_encode(all)), all);
}

TEST(UuidContainsShortId, Table) {
  struct Case {
    const char* uuid;
    const char* short_id;
    // When true, a match outside the first group does not count: the same UUID with fe95 in its
    // second group fails with true and matches with false.
    bool first_group;
    bool expected;
  };
  const Case cases[] = {
      {"0000fe95-0000-1000-8000-00805f9b34fb", "fe95", true, true},
      {"00000000-fe95-1000-8000-00805f9b34fb", "fe95", true, false},
      {"00000000-fe95-1000-8000-00805f9b34fb", "fe95", false, true},
      {"0000005e-0000-1000-8000-00805f9b34fb", "005e", false, true},
      {"0000005f-0000-1000-8000-00805f9b34fb", "005e", false, false},
      // Upper-case input is compared in its canonical lower-case form.
      {"0000FE95-0000-1000-8000-00805F9B34FB", "fe95", true, true},
  };
  for (const auto& c : cases) {
    // std::get throws if the parse gave the other alternative, so a malformed table entry fails
    // the test instead of being compared.
    EXPECT_EQ(uuid_contains_short_id(std::get<Uuid>(Uuid::parse(c.uuid)), c.short_id, c.first_group),
              c.expected)
        << c.uuid << " " << c.short_id << " " << c.first_group;
  }
}

TEST(StripStartMarker, OnlyAtTheStartAndOnlyOnce) {
  EXPECT_EQ(strip_start_marker("&&&START&&&{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(strip_start_marker("&&&START&&&&&&START&&&{}"), "&&&START&&&{}");
  // One leading space is enough to keep the marker, as nothing is trimmed first.
  EXPECT_EQ(strip_start_marker(" &&&START&&&{}"), " &&&START&&&{}");
  EXPECT_EQ(strip_start_marker("{}&&&START&&&"), "{}&&&START&&&");
  EXPECT_EQ(strip_start_marker(""), "");
}

TEST(ContainsIgnoreCase, Table) {
  struct Case {
    const char* text;
    const char* query;
    bool expected;
  };
  // The Greek query stops before the sigma, whose lower-case form depends on its place in the
  // word. An empty query is found in any text, even an empty one.
  const Case cases[] = {
      {"Smart watch face", "WATCH", true},
      {"WATCH", "watch", true},
      {"手表 Watch", "手表", true},
      {"ΟΔΟΣ", "οδο", true},
      {"İstanbul", "i̇stanbul", true},  // full mapping: İ lowers to i + combining dot above
      {"band", "watch", false},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_ignore_case(c.text, c.query), c.expected) << c.text << " / " << c.query;
}

TEST(RandomAlphanumeric, LengthAlphabetAndSpread) {
  EXPECT_EQ(random_alphanumeric(0), "");
  const std::string s = random_alphanumeric(6200);
  ASSERT_EQ(s.size(), 6200u);
  // isalnum is undefined for negative values other than EOF, hence the cast for platforms where
  // char is signed.
  EXPECT_TRUE(
      std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  // With 6200 draws every one of the 62 characters shows up (the chance of a miss is below 1e-40).
  EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), 62u);
  // With 62 characters to choose from, two equal strings of ten have a chance of about 1 in 8e17.
  EXPECT_NE(random_alphanumeric(10), random_alphanumeric(10));
}

TEST(OpenLink, NeedsTheShellAndWrapsTheOpenersError) {
  EXPECT_EQ(open_link(nullptr, "https://example.org").error().plain_text(), "APP_HANDLE 尚未初始化");

  FakeShell shell(AppPaths{});
  // The opener holds the shell by reference, so fail_open below changes what this same opener
  // returns.
  const UrlOpener open = [&shell](const std::string& url) { return shell.open_url(url); };
  ASSERT_TRUE(open_link(open, "https://example.org/a").ok());
  EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://example.org/a"});

  shell.fail_open("no handler for the scheme");
  auto r = open_link(open, "odd://x");
  ASSERT_FALSE(r.ok());
  // plain_text gives the outer message alone; full_text appends the opener's own reason after a
  // colon.
  EXPECT_EQ(r.error().plain_text(), "打开链接失败");
  EXPECT_EQ(r.error().full_text(), "打开链接失败: no handler for the scheme");
}

}  // namespace
}  // namespace tarvelin
