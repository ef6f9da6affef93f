/*
 * Runs UUID texts through Uuid::parse and compares what comes back with the expected text. A
 * helper turns either outcome, the value printed by to_string or the failure reason, into one
 * string, so a single table covers accepted forms and errors alike. A second test covers the
 * default-constructed value.
 */
#include <gtest/gtest.h>

#include <variant>

#include "records/uuid.hpp"

namespace tarvelin {
namespace {

// The "error: " prefix marks a failure, so a reason cannot pass for a printed UUID.
std::string parsed(std::string_view in) {
  auto r = Uuid::parse(in);
  if (auto* u = std::get_if<Uuid>(&r)) return u->to_string();
  return "error: " + std::get<std::string>(r);
}

// Character positions count from 1 and groups from 0: the `g` at index 7 is reported at 8, and the
// last of the five groups is group 4. `é` takes two bytes in UTF-8 but is named as one character.
// 32 digits without hyphens are accepted alone, but behind `urn:uuid:` they count as one group and
// fail.
TEST(Uuid, AcceptedFormsAndFailureReasons) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"936da01f-9abd-4d9d-80c7-02af85c822a8", "936da01f-9abd-4d9d-80c7-02af85c822a8"},
      {"936DA01F9ABD4D9D80C702AF85C822A8", "936da01f-9abd-4d9d-80c7-02af85c822a8"},
      {"{936da01f-9abd-4d9d-80c7-02af85c822a8}", "936da01f-9abd-4d9d-80c7-02af85c822a8"},
      {"urn:uuid:936DA01F-9ABD-4D9D-80C7-02AF85C822A8", "936da01f-9abd-4d9d-80c7-02af85c822a8"},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"", "error: invalid length: expected length 32 for simple format, found 0"},
      {"0000000000000000000000000000000",
       "error: invalid length: expected length 32 for simple format, found 31"},
      {"x",
       "error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `x` at 1"},
      {"0000000g-0000-0000-0000-000000000000",
       "error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "
       "`g` "
       "at 8"},
      {"é0000000-0000-0000-0000-000000000000",
       "error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "
       "`é` "
       "at 1"},
      {"00000000-0000-0000-0000", "error: invalid group count: expected 5, found 4"},
      {"urn:uuid:00000000000000000000000000000000", "error: invalid group count: expected 5, found 1"},
      {"0000000-00000-0000-0000-000000000000", "error: invalid group length in group 0: expected 8, found 7"},
      {"00000000-0000-0000-0000-0000000000000",
       "error: invalid group length in group 4: expected 12, found 13"},
      {"{00000000-0000-0000-0000-00000000000}",
       "error: invalid group length in group 4: expected 12, found 13"},
      {"00000000-0000-0000-0000-00000000000000000",
       "error: invalid group length in group 4: expected 12, found 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in), c.out) << c.in;
}

TEST(Uuid, DefaultIsNil) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  // If the parse failed, std::get would throw and fail the test.
  EXPECT_FALSE(std::get<Uuid>(Uuid::parse("00000000-0000-0000-0000-000000000001")).is_nil());
}

}  // namespace
}  // namespace tarvelin
