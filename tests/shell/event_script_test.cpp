/*
 * Runs the scripts made by event_script() in a bare JavaScriptCore engine and compares what a
 * page's listener would see with the name and payload that went in. A stub window and CustomEvent
 * stand in for the browser, so a text that broke out of its quotes would show up as an exception
 * or a different result. Bad payloads and names must be refused before there is a script to run.
 */
#include "shell/event_script.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

namespace tarvelin {
namespace {

// Runs an event script in a bare engine whose window records what was dispatched; answers
// "<type>|<detail.name>|<JSON of detail.payload>", or the exception's text.
std::string dispatched(const std::string& script) {
  JSCContext* ctx = jsc_context_new();
  const char* prelude =
      "var seen = [];"
      "class CustomEvent { constructor(type, init) { this.type = type; this.detail = init.detail; } }"
      "var window = { dispatchEvent(e) { seen.push(e.type + '|' + e.detail.name + '|' +"
      " JSON.stringify(e.detail.payload)); return true; } };";
  // Evaluating returns a value the caller owns, so even an unused result is released. The length
  // -1 means the text ends at its null byte.
  g_object_unref(jsc_context_evaluate(ctx, prelude, -1));
  g_object_unref(jsc_context_evaluate(ctx, script.c_str(), -1));
  std::string out;
  // The exception belongs to the context, so its text is copied before the context is released and
  // the exception itself is not freed.
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    out = std::string("exception: ") + jsc_exception_get_message(e);
  } else {
    JSCValue* v = jsc_context_evaluate(ctx, "seen.join('\\n')", -1);
    char* s = jsc_value_to_string(v);
    out = s;
    // The string is allocated by the engine and is freed after out has copied it.
    g_free(s);
    g_object_unref(v);
  }
  g_object_unref(ctx);
  return out;
}

TEST(EventScript, PayloadArrivesAsTheSameJsonValue) {
  struct Case {
    const char* name;
    const char* payload;
  } cases[] = {
      {"device-connected", "null"},
      {"menubar_about", "\"\""},
      {"open_file", R"({"path":"/tmp/a \"b\".rpk","file_type":"quickapp"})"},
      {"deviceQr", R"("tarvelin://x?a=1</script><script>alert(1)</script>")"},
      {"network-speed", R"({"write":1.5,"read":0})"},
      {"plugin-open-page-with-url", "\"line\\u2028sep \\u4e2d \xe4\xb8\xad '); alert(1); ('\""},
      {"plugin-open-page-with-nodes", R"([{"id":"a","content":{"Text":"x"}}, [], {}])"},
  };
  for (const auto& c : cases) {
    auto script = event_script(c.name, c.payload);
    ASSERT_TRUE(script.ok()) << c.payload;
    // Reading the bytes as unsigned matters: a signed char above 0x7f would be negative and pass
    // the comparison.
    for (unsigned char ch : *script) EXPECT_LT(ch, 0x80) << "non-ASCII in script for " << c.name;
    // Parsing and dumping drops spaces and sorts object keys, so {"write":1.5,"read":0} is
    // expected as {"read":0,"write":1.5}. JSON.stringify keeps the order it finds, so the script
    // must carry the sorted form.
    const std::string canonical = nlohmann::json::parse(c.payload).dump();
    EXPECT_EQ(dispatched(*script), std::string("tarvelin:event|") + c.name + "|" + canonical) << c.payload;
  }
}

TEST(EventScript, TextThatIsNotJsonIsRefused) {
  for (const char* payload :
       {"", "alert(1)", "1); alert(1); (1", "{\"a\":", "undefined", "'x'", "\"\xff\""}) {
    auto script = event_script("open_file", payload);
    ASSERT_FALSE(script.ok()) << payload;
    EXPECT_EQ(script.error().plain_text(), "event payload is not valid JSON");
  }
}

TEST(EventScript, NameIsDataToo) {
  auto script = event_script("x\"); alert(1); (\"", "null");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(dispatched(*script), "tarvelin:event|x\"); alert(1); (\"|null");
  // Quotes and brackets in a name are fine once escaped, but a byte that is not UTF-8 cannot
  // become JSON text.
  EXPECT_FALSE(event_script("bad\xff", "null").ok());
}

}  // namespace
}  // namespace tarvelin
