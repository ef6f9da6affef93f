/*
 * Checks which plug-in commands a window may call, by passing calls to check_plugin_call and
 * comparing either the refusal text or the scopes that come back. One test walks a table against
 * the access control that build_access_control makes. Two smaller tests look at the default origin
 * and, on a hand-filled access control, at denied grants and label patterns. The last one reads
 * the list of registered plug-ins, which accounts for the rows where a grant exists and the call
 * still fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/shell_context.hpp"

namespace tarvelin {
namespace {

// One call with its expected outcome. A row with a refusal is finished once the text matches, so
// scope_id and global count for allowed rows alone, where an empty value means that the scope must
// be absent.
struct GrantCase {
  const char* plugin;
  const char* command;
  const char* window;
  bool local;
  const char* refusal;                    // nullptr: allowed
  std::optional<std::uint64_t> scope_id;  // the command scope the call sees, if any
  const char* global;                     // the plug-in whose global scope the call sees, or nullptr
};

const GrantCase kCases[] = {
    // The front end's own calls.
    {"dialog", "open", "main", true, nullptr, std::nullopt, nullptr},
    {"path", "basename", "main", true, nullptr, std::nullopt, nullptr},
    {"opener", "open_url", "main", true, nullptr, std::nullopt, "opener"},
    {"event", "listen", "main", true, nullptr, std::nullopt, nullptr},
    {"event", "unlisten", "main", true, nullptr, std::nullopt, nullptr},
    {"window", "set_progress_bar", "main", true, nullptr, std::nullopt, nullptr},
    {"blec", "check_permissions", "main", true, nullptr, std::nullopt, nullptr},
    {"geolocation", "request_permissions", "main", true, nullptr, std::nullopt, nullptr},
    {"deep-link", "get_current", "main", true, nullptr, std::nullopt, nullptr},
    // File system: the grant's command scope together with the global one.
    {"fs", "read_file", "main", true, nullptr, 1, "fs"},
    {"fs", "exists", "main", true, nullptr, 1, "fs"},
    {"fs", "stat", "main", true, nullptr, 1, "fs"},
    {"fs", "write_file", "main", true, nullptr, 2, "fs"},
    {"fs", "mkdir", "main", true, nullptr, 2, "fs"},
    // Another window, a label that only starts like "main", remote content.
    {"dialog", "open", "settings", true, "dialog.open not allowed", std::nullopt, nullptr},
    {"dialog", "open", "main-2", true, "dialog.open not allowed", std::nullopt, nullptr},
    {"dialog", "open", "", true, "dialog.open not allowed", std::nullopt, nullptr},
    {"dialog", "open", "main", false, "dialog.open not allowed", std::nullopt, nullptr},
    {"fs", "read_file", "main", false, "fs.read_file not allowed", std::nullopt, nullptr},
    // Commands without a grant.
    {"window", "destroy", "main", true, "window.destroy not allowed", std::nullopt, nullptr},
    {"opener", "open_path", "main", true, "opener.open_path not allowed", std::nullopt, nullptr},
    {"fs", "unwatch", "main", true, "fs.unwatch not allowed", std::nullopt, nullptr},
    {"log", "log", "main", true, "log.log not allowed", std::nullopt, nullptr},
    {"os", "platform", "main", true, "os.platform not allowed", std::nullopt, nullptr},
    {"btclassic-spp", "ping", "main", true, "btclassic-spp.ping not allowed", std::nullopt, nullptr},
    {"nothing", "here", "main", true, "nothing.here not allowed", std::nullopt, nullptr},
    // Granted, but start-up never registers the plug-in.
    {"crash-report", "save_report", "main", true, "plugin crash-report not found", std::nullopt, nullptr},
    {"crash-report", "last_report", "main", true, "plugin crash-report not found", std::nullopt, nullptr},
    {"crash-report", "last_report", "other", true, "crash-report.last_report not allowed", std::nullopt,
     nullptr},
};

TEST(ShellContextGrants, EachCallIsAllowedOrRefusedAsItsGrantsSay) {
  const ShellAccessControl acl = build_access_control();
  for (const GrantCase& c : kCases) {
    // Names the row in each failure message, since all rows share the same assertions.
    SCOPED_TRACE(std::string(c.plugin) + "." + c.command + " from " + c.window +
                 (c.local ? " local" : " remote"));
    const auto r = check_plugin_call(acl, c.plugin, c.command, PluginCallOrigin{c.window, c.local});
    if (c.refusal) {
      // ASSERT rather than EXPECT, because error() is read next. A wrongly allowed call therefore
      // ends the whole test and the later rows are not tried.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().full_text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    if (c.scope_id) {
      ASSERT_EQ(r->command_scopes.size(), 1u);
      // Scopes are compared by content with the built table. For fs.write_file the row says 2, so
      // the single returned scope must have the allow list stored under id 2.
      EXPECT_EQ(r->command_scopes[0].allow, acl.command_scopes.at(*c.scope_id).allow);
    } else {
      EXPECT_TRUE(r->command_scopes.empty());
    }
    if (c.global) {
      ASSERT_TRUE(r->global_scope.has_value());
      EXPECT_EQ(r->global_scope->allow, acl.global_scopes.at(c.global).allow);
    } else {
      EXPECT_FALSE(r->global_scope.has_value());
    }
  }
}

TEST(ShellContextGrants, AnOriginIsRemoteUnlessSaidOtherwise) {
  // The origin gets a label and no locality, and "main" is then refused with the same text as the
  // explicit remote row of the table.
  EXPECT_EQ(check_plugin_call(build_access_control(), "dialog", "open", PluginCallOrigin{"main"})
                .error()
                .full_text(),
            "dialog.open not allowed");
}

TEST(ShellContextGrants, DeniedGrantsWinAndLabelPatternsAreGlobs) {
  ShellAccessControl acl;
  const CommandKey key{"dialog", "open"};
  // The first field holds the label patterns. No scope is attached, so the outcome depends on the
  // label alone.
  acl.allowed[key] = {CommandGrant{{"pop-*"}, {}, std::nullopt, {}}};
  // Captures acl by reference, so the denied grant added further down takes effect in later calls.
  const auto allowed = [&](const char* label) {
    return check_plugin_call(acl, "dialog", "open", {label, true}).ok();
  };
  EXPECT_TRUE(allowed("pop-1"));
  // The star may match nothing: "pop-" passes, while "pop" lacks the dash and fails.
  EXPECT_TRUE(allowed("pop-"));
  EXPECT_FALSE(allowed("pop"));
  EXPECT_FALSE(allowed("main"));

  // The grant for "pop-*" stays in place, so "pop-2" now matches both lists and its refusal shows
  // that the denied one decides.
  acl.denied[key] = {CommandGrant{{"pop-2"}, {}, std::nullopt, {}}};
  EXPECT_TRUE(allowed("pop-1"));
  EXPECT_FALSE(allowed("pop-2"));
}

// A missing registration is a separate hurdle from a missing grant. The table shows the order:
// crash-report from "other" fails on the grant, from "main" on the plug-in.
TEST(ShellContextGrants, StartUpRegistersTheShellsPluginsButNotCrashReportOrLog) {
  const auto& names = registered_shell_plugins();
  for (const char* p :
       {"dialog", "fs", "opener", "deep-link", "window-state", "blec", "btclassic-spp", "path"})
    EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;
  for (const char* p : {"crash-report", "log"})
    EXPECT_EQ(std::find(names.begin(), names.end(), p), names.end()) << p;
}

}  // namespace
}  // namespace tarvelin
