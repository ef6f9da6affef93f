/*
 * Checks how command arguments are read from their JSON text and which error each bad input gives.
 * Every reader is wrapped as a Read, a function from Args and key to text, so that one table can
 * mix strings, numbers, channels and records and compare them all as strings. Args is built from
 * the raw text without reporting a fault; malformed, non-object or too deeply nested input shows
 * up as the error of each read that follows. The last test covers the way out, the JSON that a
 * Channel hands to its sender.
 */
#include "frontapi/args.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "records/progress_records.hpp"

namespace tarvelin::frontapi {
namespace {

// A read rendered as text: "ok <JSON of the value>" or "error <text>".
template <class T>
std::string shown(const Result<T>& r, const std::function<std::string(const T&)>& show) {
  // Callers have to name T, as in `shown<std::string>`, because a lambda can't be matched against
  // std::function to deduce it.
  return r.ok() ? "ok " + show(*r) : "error " + r.error().plain_text();
}

using Read = std::function<std::string(const Args&, const std::string& key)>;

// Dumping the value as JSON adds quotes and escapes, so the string abc shows as `ok "abc"` and
// can't be mistaken for a number.
const Read kText = [](const Args& a, const std::string& k) {
  return shown<std::string>(a.text(k), [](const std::string& v) { return nlohmann::json(v).dump(); });
};
const Read kU32 = [](const Args& a, const std::string& k) {
  return shown<std::uint32_t>(a.u32(k), [](std::uint32_t v) { return std::to_string(v); });
};
const Read kUsize = [](const Args& a, const std::string& k) {
  return shown<std::size_t>(a.usize(k), [](std::size_t v) { return std::to_string(v); });
};
// An absent value shows as a bare none, while a real string "none" would appear in quotes.
const Read kOptionalText = [](const Args& a, const std::string& k) {
  return shown<std::optional<std::string>>(a.optional_text(k), [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v).dump() : "none";
  });
};
const Read kObject = [](const Args& a, const std::string& k) {
  return shown<nlohmann::json>(a.object(k), [](const nlohmann::json& v) { return v.dump(); });
};
// Only the id is shown. The tests build Args with a null sender, so a channel read this way is
// never used to send.
const Read kChannel = [](const Args& a, const std::string& k) {
  return shown<Channel>(a.channel(k), [](const Channel& c) { return "channel " + std::to_string(c.id()); });
};
// The record is written back to JSON, which shows what was kept: fields that Account doesn't know,
// such as "extra" below, are gone.
const Read kAccount = [](const Args& a, const std::string& k) {
  return shown<Account>(a.read<Account>(k), [](const Account& v) { return records::write_json(v); });
};

struct Row {
  const char* args;
  Read read;
  const char* key;
  std::string expected;
};

// An absent key and a null differ for plain text, missing key against wrong type, but are both
// "none" for optional text. Keys are case-sensitive, so "K" doesn't serve for "k". A record can
// come as an object or as an array with its fields in order.
TEST(Args, ReadsEachKindAndNamesTheCommandAndKeyOnFailure) {
  const std::string wrong = "error invalid args `k` for command `probe`: ";
  // The number rows sit on the limits: 4294967295 is the largest u32, and one more, like -1, is an
  // integer of the wrong value, whereas "7" and 1.5 are of the wrong type. Channel ids end at the
  // same limit, but there an overflow gives the same format error as any other bad channel text.
  const Row rows[] = {
      {R"({"k": "abc"})", kText, "k", R"(ok "abc")"},
      {R"({})", kText, "k", "error command probe missing required key k"},
      {R"({"k": 5})", kText, "k", wrong + "invalid type: integer, expected a string"},
      {R"({"k": null})", kText, "k", wrong + "invalid type: null, expected a string"},
      {R"({"K": "abc"})", kText, "k", "error command probe missing required key k"},
      {R"({"k": 4294967295})", kU32, "k", "ok 4294967295"},
      {R"({"k": 4294967296})", kU32, "k", wrong + "invalid value: integer, expected u32"},
      {R"({"k": -1})", kU32, "k", wrong + "invalid value: integer, expected u32"},
      {R"({"k": "7"})", kU32, "k", wrong + "invalid type: string, expected u32"},
      {R"({"k": 18446744073709551615})", kUsize, "k", "ok 18446744073709551615"},
      {R"({"k": 1.5})", kUsize, "k", wrong + "invalid type: floating point, expected u64"},
      {R"({})", kOptionalText, "k", "ok none"},
      {R"({"k": null})", kOptionalText, "k", "ok none"},
      {R"({"k": "x"})", kOptionalText, "k", R"(ok "x")"},
      {R"({"k": 5})", kOptionalText, "k", wrong + "invalid type: integer, expected a string"},
      {R"({"k": {"a": [1]}})", kObject, "k", R"(ok {"a":[1]})"},
      {R"({"k": []})", kObject, "k", wrong + "invalid type: sequence, expected a JSON object"},
      {R"({"k": "__CHANNEL__:7"})", kChannel, "k", "ok channel 7"},
      {R"({"k": "__CHANNEL__:4294967295"})", kChannel, "k", "ok channel 4294967295"},
      {R"({"k": "__CHANNEL__:4294967296"})", kChannel, "k",
       wrong + "invalid channel value `\"__CHANNEL__:4294967296\"`, expected a string in the "
               "`__CHANNEL__:ID` format"},
      {R"({"k": "abc"})", kChannel, "k",
       wrong + "invalid channel value `\"abc\"`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"k": "__CHANNEL__:"})", kChannel, "k",
       wrong + "invalid channel value `\"__CHANNEL__:\"`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"k": "__CHANNEL__:1x"})", kChannel, "k",
       wrong +
           "invalid channel value `\"__CHANNEL__:1x\"`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"k": 7})", kChannel, "k",
       wrong + "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({})", kChannel, "k", "error command probe missing required key k"},
      {R"({"k": {"id": "1", "username": "u", "avatar": "a", "data": {"t": "x"}, "extra": 1}})", kAccount, "k",
       R"(ok {"id":"1","username":"u","avatar":"a","data":{"t":"x"}})"},
      {R"({"k": ["1", "u", "a", {}]})", kAccount, "k",
       R"(ok {"id":"1","username":"u","avatar":"a","data":{}})"},
      {R"({"k": {"id": "1"}})", kAccount, "k", wrong + "missing field `username`"},
      // Values are never quoted: arguments carry passwords, keys and tokens.
      {R"({"k": "s3cr3t"})", kU32, "k", wrong + "invalid type: string, expected u32"},
      {R"({"k": {"id": "1", "username": "u", "avatar": "a", "data": {"token": 99}}})", kAccount, "k",
       wrong + "invalid type: integer, expected a string"},
  };
  for (const auto& row : rows) {
    // The command name given here is the one that every expected error has to repeat.
    Args args("probe", row.args, nullptr);
    EXPECT_EQ(row.read(args, row.key), row.expected) << row.args;
  }
}

TEST(Args, PathsWithANulByteAndEmptyFilesToSendAreRefused) {
  ::tarvelin::testing::TempDir dir;
  const std::string empty = (dir / "empty.bin").string(), full = (dir / "face.bin").string();
  // Opening the stream creates the file with nothing in it. The flush call also makes this an
  // expression: without it, `std::ofstream(empty);` would declare a new variable named empty and
  // create no file.
  std::ofstream(empty).flush();
  std::ofstream(full) << "x";
  const Read path = [](const Args& a, const std::string& k) {
    return shown<std::string>(a.path(k), [](const std::string& v) { return nlohmann::json(v).dump(); });
  };
  const Read to_send = [](const Args& a, const std::string& k) {
    return shown<std::string>(a.file_to_send(k),
                              [](const std::string& v) { return nlohmann::json(v).dump(); });
  };
  const std::string wrong = "error invalid args `p` for command `probe`: ";
  const auto arg = [](const std::string& v) { return nlohmann::json{{"p", v}}.dump(); };
  // The NUL is added as a string of length one, because a literal "\0" would end at once and add
  // nothing. C file functions stop at that byte and would open face.bin, although the full string
  // names something else.
  const std::string nul_path = full + std::string(1, '\0') + ".evil";
  // `path` checks only for the NUL byte, while `file_to_send` also refuses an empty file. A
  // missing file passes both, so whoever opens it later has to handle its absence.
  struct PathRow {
    std::string args;
    Read read;
    std::string expected;
  } rows[] = {
      {arg(full), path, "ok " + nlohmann::json(full).dump()},
      {arg(nul_path), path, wrong + "the path holds a NUL byte"},
      {arg(nul_path), to_send, wrong + "the path holds a NUL byte"},
      {arg(empty), to_send, wrong + "the file is empty"},
      {arg(empty), path, "ok " + nlohmann::json(empty).dump()},
      {arg(full), to_send, "ok " + nlohmann::json(full).dump()},
      {arg((dir / "missing").string()), to_send, "ok " + nlohmann::json((dir / "missing").string()).dump()},
      {R"({"p": 5})", to_send, wrong + "invalid type: integer, expected a string"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.read(Args("probe", r.args, nullptr), "p"), r.expected) << r.args;
}

TEST(Args, ArgumentsNestedTooDeeplyFailEveryRead) {
  // The object counts as a level too: 200 arrays inside it make 201, past the limit of 128, while
  // the 100 below make 101 and pass. The key that is read is shallow and stands before the deep
  // part, yet its read fails as well.
  const std::string deep = R"({"k": "a", "d": )" + std::string(200, '[') + std::string(200, ']') + "}";
  Args args("probe", deep, nullptr);
  EXPECT_EQ(kText(args, "k"), "error the arguments of probe have nesting deeper than 128 levels");
  Args fine("probe", R"({"k": "a", "d": )" + std::string(100, '[') + std::string(100, ']') + "}", nullptr);
  EXPECT_EQ(kText(fine, "k"), R"(ok "a")");
}

// A call that sent raw bytes (anything but a JSON object) fails every read, but a command with no
// arguments never reads.
TEST(Args, RawBytesFailEveryReadByName) {
  const std::string expected =
      "error command probe expected a value for key k but the call sent raw bytes instead of an argument "
      "object";
  // The inputs are empty, no JSON at all, valid JSON of another kind, and an object cut short. All
  // get the same message, so it doesn't tell broken JSON from a wrong type.
  for (const char* raw : {"", "not json", "[1, 2]", "\"text\"", "{\"k\": 1"}) {
    Args args("probe", raw, nullptr);
    // Optional text is in the list on purpose: with `{}` it would read as none, but without an
    // argument object even an optional value is an error.
    for (const Read& read : {kText, kU32, kOptionalText, kObject, kChannel, kAccount}) {
      EXPECT_EQ(read(args, "k"), expected) << raw;
    }
  }
}

TEST(Channel, SendsCompactJsonToItsIdAndPassesRefusalsOn) {
  std::vector<std::string> sent;
  // The sender records the id in front of the text, so one string shows both where the message
  // went and its exact compact form.
  Channel ok(4, [&](std::uint32_t id, const std::string& json) -> Result<void> {
    sent.push_back(std::to_string(id) + " " + json);
    return {};
  });
  EXPECT_TRUE(ok.send({{"progress", 0.5}, {"status", "x"}}).ok());
  // The byte 0xff is not valid UTF-8, so it can't be written as JSON. The send fails before the
  // sender is called, which is why `sent` holds only the first message.
  EXPECT_FALSE(ok.send(nlohmann::ordered_json(std::string("\xff"))).ok());
  EXPECT_EQ(sent, std::vector<std::string>{R"(4 {"progress":0.5,"status":"x"})"});

  Channel refused(
      4, [](std::uint32_t, const std::string&) -> Result<void> { return CoreError::message("gone"); });
  // The value is fine here, a JSON null; the failure comes from the sender, and its text has to
  // arrive unchanged.
  auto r = refused.send(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "gone");
}

}  // namespace
}  // namespace tarvelin::frontapi
