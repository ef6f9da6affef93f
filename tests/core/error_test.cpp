/*
 * Checks how a CoreError renders its chain of contexts and causes, how a prefix or an added
 * context changes that chain, and how invalid UTF-8 is replaced. Each context call wraps the error
 * it is called on, so the last one added is the outermost text and comes first in every form.
 */
#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace tarvelin {
namespace {

TEST(CoreError, ContextOverLibraryErrorHasThreeForms) {
  auto e = CoreError::library("No such file or directory (os error 2)").context("read config: /x/config.json");
  EXPECT_EQ(e.plain_text(), "read config: /x/config.json");
  EXPECT_EQ(e.full_text(), "read config: /x/config.json: No such file or directory (os error 2)");
  EXPECT_EQ(e.diagnostic_text(),
            "read config: /x/config.json\n\nCaused by:\n    No such file or directory (os error 2)");
}

// Numbers appear only from two causes on and start at 0 with the cause nearest to the outermost
// text, which itself has no number.
TEST(CoreError, TwoCausesAreNumbered) {
  auto e = CoreError::library("C").context("B").context("A");
  EXPECT_EQ(e.full_text(), "A: B: C");
  EXPECT_EQ(e.diagnostic_text(), "A\n\nCaused by:\n    0: B\n    1: C");
}

// Later lines align with the first line's text: four spaces below a single cause, seven below a
// numbered one, since "1: " takes three more.
TEST(CoreError, MultiLineCauseIsIndented) {
  EXPECT_EQ(CoreError::library("x\ny").context("A").diagnostic_text(), "A\n\nCaused by:\n    x\n    y");
  EXPECT_EQ(CoreError::library("x\ny").context("B").context("A").diagnostic_text(),
            "A\n\nCaused by:\n    0: B\n    1: x\n       y");
}

TEST(CoreError, MessageErrorHasNoCause) {
  auto e = CoreError::message("APP_HANDLE 尚未初始化");
  EXPECT_EQ(e.plain_text(), e.full_text());
  EXPECT_EQ(e.diagnostic_text(), "APP_HANDLE 尚未初始化");
  EXPECT_FALSE(e.cause().has_value());
}

// The answer shows the prefixed text alone; the causes stay below it, not repeated.
TEST(CoreError, APrefixRewordsTheOutermostTextAndKeepsTheCauses) {
  auto chained = CoreError::library("le-connection-abort").context("Failed to connect").prefixed("连接失败: ");
  EXPECT_EQ(chained.plain_text(), "连接失败: Failed to connect");
  EXPECT_EQ(chained.full_text(), "连接失败: Failed to connect: le-connection-abort");
  ASSERT_TRUE(chained.cause().has_value());
  // The cause is compared on its own to show that the prefix went to the outermost text and not
  // further down.
  EXPECT_EQ(chained.cause()->plain_text(), "le-connection-abort");

  auto single = CoreError::message("Connection closed").prefixed("Read file failed: ");
  EXPECT_EQ(single.full_text(), "Read file failed: Connection closed");
  EXPECT_FALSE(single.cause().has_value());
}

// The counter shows when the text is built: not at all for a success, whose value passes through,
// and once for a failure.
TEST(CoreError, AttachContextIsLazyOnSuccess) {
  int built = 0;
  Result<int> r = attach_context(Result<int>(7), [&] {
    ++built;
    return std::string("never");
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(built, 0);
  Result<int> f = attach_context(Result<int>(CoreError::message("cause")), [&] {
    ++built;
    return std::string("Failed to send mass data part ") + "3/10";
  });
  EXPECT_EQ(built, 1);
  EXPECT_EQ(f.error().plain_text(), "Failed to send mass data part 3/10");
}

// A sequence cut short gives one replacement mark for the bytes that began it well: E4 B8 becomes
// one. Bytes that can never start or continue a valid sequence give one each: the overlong C0 80
// becomes two, the surrogate ED A0 80 three. The split literal keeps "b" out of the hex escape.
TEST(CoreError, LossyUtf8ReplacesInvalidBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"\xe4\xb8", "\xEF\xBF\xBD"},
      {"\xc0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvelin
