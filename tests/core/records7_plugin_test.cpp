// Plug-in manifests and user-interface nodes, with the adjacently tagged node content.

#include <gtest/gtest.h>

#include "core/records7_cases.hpp"
#include "records/plugin_records.hpp"

namespace tarvelin {
namespace {

using records7_test::expect_reads;
using records7_test::kTextOnly;
using records7_test::ReadCase;

// Runs tables of JSON inputs through a typed reader and compares each outcome with an expected
// string. That string is either the JSON the record writes back or the full error text. Most rows
// are used for reading from text and from an already parsed value; a third string gives the second
// path its own text where the two differ, and kTextOnly marks rows with a repeated key. The
// manifest tests share one canonical object, while the node tests build up from a tagged content
// to a whole list. No test depends on another or on the order they run in.
constexpr const char* kManifest =
    R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
    R"("api_level":1,"permissions":["device"],"additional_files":[]})";

// The object form takes its keys in any order and skips unknown ones such as `manifest_v2`. The
// array form goes by position alone, so the order of the ten fields is part of the format. Only
// the tenth element may be left out: nine elements read with an empty `additional_files`, eight
// fail because `permissions` has no default.
TEST(PluginManifest, ReadsBothFormsAndDefaultsAdditionalFiles) {
  // A number of the right kind but outside u32 is an invalid value: -1 is below the range and
  // 4294967296 is one past its end. 1.5 is an invalid type instead. Columns point at the last
  // character read, so `-1`, which starts at column 107, is reported at 108, and a missing field
  // is reported at the closing brace.
  const ReadCase cases[] = {
      {kManifest, kManifest},
      {R"({"permissions":["device"],"api_level":1,"entry":"e","website":"w","author":"a","description":"d",)"
       R"("version":"1","icon":"i","name":"p","manifest_v2":{"x":[1]}})",
       kManifest},
      {R"(["p","i","1","d","a","w","e",1,["device"]])", kManifest},
      {R"(["p","i","1","d","a","w","e",1,[],["lib.js"]])",
       R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
       R"("api_level":1,"permissions":[],"additional_files":["lib.js"]})"},
      {R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","api_level":1,)"
       R"("permissions":[]})",
       "missing field `entry` at line 1 column 113"},
      {R"(["p","i","1","d","a","w","e",1])",
       "invalid length 8, expected struct PluginManifest with 10 elements at line 1 column 31"},
      {R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
       R"("api_level":-1,"permissions":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 108"},
      {R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
       R"("api_level":4294967296,"permissions":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 116"},
      {R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
       R"("api_level":1.5,"permissions":[]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 109"},
      {R"({"name":"p","icon":"i","version":"1","description":"d","author":"a","website":"w","entry":"e",)"
       R"("api_level":1,"permissions":"device"})",
       "invalid type: string \"device\", expected a sequence at line 1 column 130"},
      {R"("manifest")",
       "invalid type: string \"manifest\", expected struct PluginManifest at line 1 column 10"},
  };
  expect_reads<PluginManifest>(cases);
}

// Both manifest types have to accept and write the very same JSON. Only the struct name inside the
// error texts tells them apart, so a change to one field list that misses the other shows up here.
TEST(StorePluginManifest, SameFormUnderItsOwnName) {
  const ReadCase cases[] = {
      {kManifest, kManifest},
      {R"(["p","i","1","d","a","w","e",1])",
       "invalid length 8, expected struct StorePluginManifest with 10 elements at line 1 column 31"},
      {"7", "invalid type: integer `7`, expected struct StorePluginManifest at line 1 column 1"},
  };
  expect_reads<StorePluginManifest>(cases);
}

// Every way a node's content can be given, and every way it can be wrong.
TEST(PluginUINodeContent, ObjectForm) {
  // Serves as input and as expected output, so its keys stand in the order the writer uses:
  // `primary`, `text`, `callback_fun_id`. The row that gives the value before the tag must produce
  // these same bytes.
  constexpr const char* kButton =
      R"({"type":"Button","value":{"primary":true,"text":"Go","callback_fun_id":"f1"}})";
  // The tag decides how the value is read, so a value that comes first has to wait for it. With
  // neither key present, the missing `type` is reported before the missing `value`. A repeated key
  // is refused just before its colon, for example at column 21 in the first such row, even when
  // both tags agree. The tag itself may be a string or a one-key object holding null, as in
  // `{"Input":null}`.
  const ReadCase cases[] = {
      {R"({"type":"Text","value":"hi"})", R"({"type":"Text","value":"hi"})"},
      {R"({"value":"hi","type":"Text"})", R"({"type":"Text","value":"hi"})"},
      {R"({"type":"HtmlDocument","value":"<b>x</b>"})", R"({"type":"HtmlDocument","value":"<b>x</b>"})"},
      {kButton, kButton},
      {R"({"value":{"primary":true,"text":"Go","callback_fun_id":"f1"},"type":"Button"})", kButton},
      {R"({"value":["Go","f"],"type":"Input"})",
       R"({"type":"Input","value":{"text":"Go","callback_fun_id":"f"}})"},
      {R"({"type":{"Input":null},"value":{"text":"t","callback_fun_id":"f"}})",
       R"({"type":"Input","value":{"text":"t","callback_fun_id":"f"}})"},
      {R"({"type":"Dropdown","value":{"options":[],"callback_fun_id":"f"}})",
       R"({"type":"Dropdown","value":{"options":[],"callback_fun_id":"f"}})"},
      {R"({"x":1,"type":"Text","y":{"z":[]},"value":"hi","w":null})", R"({"type":"Text","value":"hi"})"},
      {R"({"type":"text","value":"hi"})",
       "unknown variant `text`, expected one of `Text`, `Button`, `Dropdown`, "
       "`Input`, `HtmlDocument` at line 1 column 14"},
      {R"({"value":"hi","type":"text"})",
       "unknown variant `text`, expected one of `Text`, `Button`, `Dropdown`, "
       "`Input`, `HtmlDocument` at line 1 column 27"},
      {R"({"value":"hi"})", "missing field `type` at line 1 column 14"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"type":"Text"})", "missing field `value` at line 1 column 15"},
      {R"({"type":"Button"})", "missing field `value` at line 1 column 17"},
      {R"({"type":"Text","type":"Text","value":"x"})", "duplicate field `type` at line 1 column 21",
       kTextOnly},
      {R"({"type":"Text","value":"x","type":"Text"})", "duplicate field `type` at line 1 column 33",
       kTextOnly},
      {R"({"type":"Text","value":"x","value":"y"})", "duplicate field `value` at line 1 column 34",
       kTextOnly},
      {R"({"value":"x","value":"y","type":"Text"})", "duplicate field `value` at line 1 column 20",
       kTextOnly},
      {R"({"value":"x","type":"Text","type":"Text"})", "duplicate field `type` at line 1 column 33",
       kTextOnly},
      {R"({"type":"Text","value":5})", "invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"({"type":"Button","value":{"text":"Go","callback_fun_id":"f1"}})",
       "missing field `primary` at line 1 column 61"},
      // A value held until its tag came has no position of its own: the content's end is reported.
      {R"({"value":{"text":"Go","callback_fun_id":"f1"},"type":"Button"})",
       "missing field `primary` at line 1 column 62"},
      {R"({"type":"Dropdown","value":{"options":"a","callback_fun_id":"f"}})",
       "invalid type: string \"a\", expected a sequence at line 1 column 41"},
      {R"({"type":5,"value":"x"})", "expected value at line 1 column 9",
       "invalid type: integer `5`, expected string or map"},
      {R"({"type":{"Input":1},"value":"x"})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"type":{"Input":null,"Text":null},"value":"x"})", "expected value at line 1 column 21",
       "invalid value: map, expected map with a single key"},
      {R"("Text")",
       "invalid type: string \"Text\", expected adjacently tagged enum PluginUINodeContent at line 1 column "
       "6"},
      {"null", "invalid type: null, expected adjacently tagged enum PluginUINodeContent at line 1 column 4"},
  };
  expect_reads<PluginUINodeContent>(cases);
}

// In the array form the tag comes first and the value second, and exactly two elements are needed.
// The tag must be a plain string here: `{"Text":null}`, which the object form takes, is refused. A
// third element stops the text path at its first character, column 13, while the parsed path knows
// the whole length and reports 3.
TEST(PluginUINodeContent, ArrayForm) {
  const ReadCase cases[] = {
      {R"(["Text","hi"])", R"({"type":"Text","value":"hi"})"},
      {R"(["Dropdown",{"options":["a","b"],"callback_fun_id":"f"}])",
       R"({"type":"Dropdown","value":{"options":["a","b"],"callback_fun_id":"f"}})"},
      {R"([5,"hi"])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"([{"Text":null},"hi"])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"(["Nope",1])",
       "unknown variant `Nope`, expected one of `Text`, `Button`, `Dropdown`, `Input`, `HtmlDocument` at "
       "line 1 "
       "column 7"},
      {R"(["Text"])",
       "invalid length 1, expected adjacently tagged enum PluginUINodeContent at line 1 column 8"},
      {R"([])", "invalid length 0, expected adjacently tagged enum PluginUINodeContent at line 1 column 2"},
      {R"(["Text","a","b"])", "trailing characters at line 1 column 13",
       "invalid length 3, expected fewer elements in array"},
      {R"(["Input",["t"]])",
       "invalid length 1, expected struct PluginUIInput with 2 elements at line 1 column 14"},
      {R"(["Button",{"primary":true,"text":"t"}])", "missing field `callback_fun_id` at line 1 column 37"},
  };
  expect_reads<PluginUINodeContent>(cases);
}

TEST(PluginUINode, ListReadsAndWritesBack) {
  // Holds one node of each of the five content kinds, without blanks and in the writer's key
  // order, so that the same string can be compared with the rewritten list.
  constexpr const char* kNodes =
      R"([{"node_id":"t","visibility":true,"disabled":false,"content":{"type":"Text","value":"Hello"}},)"
      R"({"node_id":"b","visibility":false,"disabled":true,"content":{"type":"Button","value":{"primary":true,)"
      R"("text":"Go","callback_fun_id":"f1"}}},)"
      R"({"node_id":"d","visibility":true,"disabled":false,"content":{"type":"Dropdown","value":{"options":[],)"
      R"("callback_fun_id":"f2"}}},)"
      R"({"node_id":"i","visibility":true,"disabled":false,"content":{"type":"Input","value":{"text":"",)"
      R"("callback_fun_id":"f3"}}},)"
      R"({"node_id":"h","visibility":true,"disabled":false,"content":{"type":"HtmlDocument","value":"<p/>"}}])";
  auto nodes = records::read_json<std::vector<PluginUINode>>(kNodes);
  // Stops the test on a failed read, because the lines below dereference the result.
  ASSERT_TRUE(nodes.ok()) << nodes.error().plain_text();
  // Has to be an ASSERT: the checks below index up to element 4, which would run past the end of a
  // shorter list.
  ASSERT_EQ(nodes->size(), 5u);
  EXPECT_EQ((*nodes)[1].content.kind(), PluginUINodeContent::Kind::kButton);
  EXPECT_EQ((*nodes)[4].content, PluginUINodeContent::html_document("<p/>"));
  EXPECT_EQ((*nodes)[0].content, PluginUINodeContent::text("Hello"));
  // Compares byte for byte, so a changed key order or a dropped empty value such as `"options":[]`
  // or `"text":""` fails here even if the nodes themselves still compare equal.
  EXPECT_EQ(records::write_json(*nodes), kNodes);

  // An object or array of the wrong kind is refused before its opening bracket is counted, so a
  // top-level map is reported at column 0. A scalar is read first, so the 5 in `[5]` is reported
  // at column 2. The last good row nests the array form of the content inside the array form of
  // the node, and both are written back as objects.
  const ReadCase cases[] = {
      {R"([{"node_id":"n","visibility":true,"disabled":false}])",
       "missing field `content` at line 1 column 51"},
      {R"([["n",true,false]])",
       "invalid length 3, expected struct PluginUINode with 4 elements at line 1 column 17"},
      {R"([["n",true,false,["Text","x"]]])",
       R"([{"node_id":"n","visibility":true,"disabled":false,"content":{"type":"Text","value":"x"}}])"},
      {R"({"node_id":"n"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([5])", "invalid type: integer `5`, expected struct PluginUINode at line 1 column 2"},
  };
  expect_reads<std::vector<PluginUINode>>(cases);
}

}  // namespace
}  // namespace tarvelin
