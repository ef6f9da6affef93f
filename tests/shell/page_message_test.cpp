/*
 * Runs the generated page scripts in a bare JavaScriptCore context, with a small imitation of
 * window, and compares what the page would receive with what was sent. Hostile or broken text must
 * stay data and must not run as code. Further tables and call sequences check which URIs belong to
 * the application or may be opened outside it, and how dragged files turn into paths and events.
 */
#include "shell/page_message.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/app_scheme.hpp"
#include "shell/file_drop.hpp"
#include "shell/window_events.hpp"

namespace tarvelin {
namespace {

// Evaluates `prelude` then `script` in a bare engine and returns `result` evaluated after, or the exception.
std::string run(const std::string& prelude, const std::string& script, const char* result) {
  JSCContext* ctx = jsc_context_new();
  // Each evaluation returns a reference that the caller owns, even when its value is of no
  // interest.
  g_object_unref(jsc_context_evaluate(ctx, prelude.c_str(), -1));
  g_object_unref(jsc_context_evaluate(ctx, script.c_str(), -1));
  std::string out;
  // Checked before `result` is evaluated, so a failure in the script is reported as such and not
  // hidden behind a misleading value.
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    out = std::string("exception: ") + jsc_exception_get_message(e);
  } else {
    JSCValue* v = jsc_context_evaluate(ctx, result, -1);
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
    g_object_unref(v);
  }
  g_object_unref(ctx);
  return out;
}

// dispatchEvent records each event in `seen` and calls the matching listeners at once, so
// everything a script caused can be read as soon as it returns.
constexpr const char* kWindow =
    "var seen = []; var listeners = {};"
    "class CustomEvent { constructor(type, init) { this.type = type; this.detail = init.detail; } }"
    "var window = { dispatchEvent(e) { seen.push(e); (listeners[e.type] || []).forEach(f => f(e)); return "
    "true; },"
    "  addEventListener(t, f) { (listeners[t] = listeners[t] || []).push(f); } };";

TEST(PageMessageScript, TheTextArrivesUnchangedAsTheDetail) {
  // The texts try to end the string or the script element early. The second holds U+2028 as a
  // six-character escape, the third as raw UTF-8 bytes; both forms must survive exactly as they
  // are.
  const char* texts[] = {
      R"({"kind":"event","name":"deviceQr","payload":"tarvelin://x?a=1</script><script>alert(1)</script>"})",
      R"({"kind":"answer","id":1,"ok":"line\u2028sep 中 '); alert(1); ('"})",
      "{\"kind\":\"answer\",\"id\":2,\"ok\":\"\xe2\x80\xa8 raw separator and \\\\ backslash \\\"quote\"}",
      R"({"kind":"channel","channel":3,"message":[{"id":"a"},[],{}]})",
  };
  for (const char* text : texts) {
    const std::string script = page_message_script(text);
    EXPECT_EQ(script.find_first_of("\n\r"), std::string::npos);
    // A character such as 中 therefore has to travel as an escape, and the comparison below shows
    // that the engine turns it back.
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << text;  // ASCII only
    // Requires exactly one event of the right type; anything else yields 'bad' and fails the
    // comparison.
    const std::string got = run(
        kWindow, script, "seen.length === 1 && seen[0].type === 'tarvelin:message' ? seen[0].detail : 'bad'");
    EXPECT_EQ(got, text);
  }
}

// The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, the bytes ef bf bd. The rest stays text:
// had the call to alert run, this engine, which has no such function, would have produced an
// exception.
TEST(PageMessageScript, InvalidUtf8IsReplacedNotRun) {
  const std::string got = run(kWindow, page_message_script("\"\xff\"); alert(1); (\""), "seen[0].detail");
  EXPECT_EQ(got, "\"\xef\xbf\xbd\"); alert(1); (\"");
}

TEST(BridgeForwardScript, ForwardsStringPostsOnly) {
  // The window object must exist before the message handler is attached to it, and both before the
  // forwarding script runs.
  const std::string prelude =
      std::string(kWindow) +
      "var posted = [];"
      "window.webkit = { messageHandlers: { tarvelin: { postMessage(m) { posted.push(m); } } } };";
  // Of these three events only the first counts: the second has an object as its detail, and the
  // third has another event type.
  const std::string posts =
      "window.dispatchEvent(new CustomEvent('tarvelin:post', {detail: '{\"kind\":\"invoke\"}'}));"
      "window.dispatchEvent(new CustomEvent('tarvelin:post', {detail: {kind: 'invoke'}}));"
      "window.dispatchEvent(new CustomEvent('tarvelin:message', {detail: 'not for the core'}));";
  EXPECT_EQ(run(prelude, bridge_forward_script() + posts, "JSON.stringify(posted)"),
            R"(["{\"kind\":\"invoke\"}"])");
}

TEST(AppScheme, OnlyOurSchemeAndHostArePagesOfTheApplication) {
  // A URI is ours only if scheme and host match, the scheme in any letter case; a user name, a
  // port or another host rules it out. Web, mail and telephone links are external. No row is both,
  // and file, script, data and blank pages are neither.
  struct Case {
    const char* uri;
    bool ours;
    bool external;
  } cases[] = {
      {"tarvelin-app://localhost/index.html", true, false},
      {"tarvelin-app://localhost/device/info?x=1#top", true, false},
      {"tarvelin-app://localhost", true, false},
      {"tarvelin-app://evil.example/index.html", false, false},
      {"tarvelin-app://user@localhost/index.html", false, false},
      {"tarvelin-app://localhost:8080/index.html", false, false},
      {"TARVELIN-APP://localhost/index.html", true, false},
      {"https://localhost/index.html", false, true},
      {"http://example.com/", false, true},
      {"mailto:x@example.com", false, true},
      {"tel:+123", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"data:text/html,hi", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
    EXPECT_EQ(external_link_allowed(c.uri), c.external) << c.uri;
  }
}

TEST(FileDrop, UriListGivesLocalPathsOnly) {
  // Of five entries three remain. The comment line, the web link and the file on another host are
  // dropped, while an empty host and localhost both count as local. Percent escapes are decoded to
  // bytes, so %E4%B8%AD becomes e4 b8 ad.
  EXPECT_EQ(paths_from_uri_list(
                "# comment\r\nfile:///home/u/a%20b.rpk\r\nhttps://example.com/x\r\n"
                "file://localhost/tmp/c.bin\r\nfile://otherhost/tmp/d.bin\r\nfile:///tmp/%E4%B8%AD.zip"),
            (std::vector<std::string>{"/home/u/a b.rpk", "/tmp/c.bin", "/tmp/\xe4\xb8\xad.zip"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(FileDrop, TrackerSendsOverOnceLeaveAndDrop) {
  std::vector<std::string> sent;
  DropTracker t([&](std::string_view name, const std::string& payload) {
    sent.push_back(std::string(name) + " " + payload);
  });
  // The first motion announces the paths. The first leave is sent with a null payload, and the
  // second is silent because no drag is open any more.
  t.over({"/a.rpk"});
  t.over({"/a.rpk"});  // further motion: nothing new
  t.leave();
  t.leave();
  // GTK reports a leave right before the drop.
  t.over({"/b.bin"});
  // Marks the coming leave as part of the drop, so the page sees the drag-over followed directly
  // by the drop.
  t.drop_started();
  t.leave();
  // The paths come from the drop itself and may differ from those announced by the drag-over.
  t.dropped({"/b.bin", "/c d.zip"});
  // A drop without a seen drag-over still counts.
  t.drop_started();
  t.dropped({});
  const std::string over = std::string(kDragOverEvent), leave = std::string(kDragLeaveEvent),
                    drop = std::string(kDragDropEvent);
  // Ten calls lead to five messages, and the comparison also fixes their order.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      over + R"( {"paths":["/a.rpk"]})", leave + " null", over + R"( {"paths":["/b.bin"]})",
                      drop + R"( {"paths":["/b.bin","/c d.zip"]})", drop + R"( {"paths":[]})"}));
}

}  // namespace
}  // namespace tarvelin
