/*
 * Checks what the scopes of a granted call let it reach: paths through fs_path_allowed and
 * addresses through opener_url_allowed. The fixture lays out real folders and symbolic links in a
 * temporary home, because the outcome depends on where a path leads on disk. Each test takes its
 * scopes from the grant check, and some then remove or add a part to see what that part
 * contributes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/shell_context.hpp"
#include "helpers_temp_dir.hpp"

namespace tarvelin {
namespace {

namespace stdfs = std::filesystem;

// Holds the folders, the paths derived from them and the built access control. SetUp has to run
// first, since the link rows mean nothing without the links on disk.
class ShellScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = AppPaths::from_env_map({{"HOME", (home_ / "home").string()}}).value();
    for (const auto& d : {paths_.config_dir, paths_.data_dir, paths_.cache_dir, paths_.log_dir})
      stdfs::create_directories(d);
    stdfs::create_directories(paths_.data_dir / "sub");
    stdfs::create_directories(home_ / "outside");
    // One link leaves the data folder and the next stays in it. Together they tell a check that
    // follows links from one that refuses links altogether.
    stdfs::create_symlink(home_ / "outside", paths_.data_dir / "out-link");
    stdfs::create_symlink(paths_.data_dir / "sub", paths_.data_dir / "in-link");
  }

  // Asks as the local "main" window, so the command must have a grant there. The result is a copy
  // that a test may change.
  ResolvedScopes scopes_of(const char* plugin, const char* command) const {
    return check_plugin_call(acl_, plugin, command, {"main", true}).value();
  }

  testing::TempDir home_;
  AppPaths paths_;
  ShellAccessControl acl_ = build_access_control();
};

TEST_F(ShellScopes, FsCommandsReachTheFiveFoldersAndNothingElse) {
  const AppPaths& p = paths_;
  // The refused rows include near misses. A plain text prefix test would admit the "-evil"
  // sibling, and ".." has to be resolved before comparing: sub/../x comes back to x inside the
  // data folder, while ../other-app/x ends beside it.
  const struct {
    const char* name;
    stdfs::path path;
    bool allowed;
  } rows[] = {
      {"config", p.config_dir, true},
      {"config file", p.config_dir / "config.json", true},
      {"data", p.data_dir, true},
      {"data, trailing slash", p.data_dir.string() + "/", true},
      {"data deep", p.data_dir / "a" / "b" / "c.bin", true},
      {"data with dot", p.data_dir / "." / "x", true},
      {"data, .. staying inside", p.data_dir / "sub" / ".." / "x", true},
      {"link inside data", p.data_dir / "in-link" / "x", true},
      {"cache", p.cache_dir / "img" / "1.png", true},
      {"log", p.log_dir / "rslogs" / "run.log", true},
      {"log itself", p.log_dir, true},
      {"root", "/", false},
      {"passwd", "/etc/passwd", false},
      {"parent of data", p.data_dir.parent_path(), false},
      {"sibling with a common prefix", p.data_dir.string() + "-evil", false},
      {"inside that sibling", stdfs::path(p.data_dir.string() + "-evil") / "x", false},
      {"dotdot escape", p.data_dir / ".." / ".." / ".." / "etc" / "passwd", false},
      {"dotdot to a neighbour", p.data_dir / ".." / "other-app" / "x", false},
      {"link leading out of data", p.data_dir / "out-link" / "x", false},
      {"that link itself", p.data_dir / "out-link", false},
      {"relative", "data/x", false},
      {"relative escape", "data/../../etc/passwd", false},
      {"empty", "", false},
      {"home", home_.path() / "home", false},
  };
  // Reading and writing have different command scopes, so the table is run for each command to
  // show that their reach is the same.
  const ResolvedScopes read = scopes_of("fs", "read_file");
  const ResolvedScopes write = scopes_of("fs", "write_file");
  const ResolvedScopes mkdir = scopes_of("fs", "mkdir");
  for (const auto& r : rows) {
    EXPECT_EQ(fs_path_allowed(read, paths_, r.path), r.allowed) << r.name << ": " << r.path;
    EXPECT_EQ(fs_path_allowed(write, paths_, r.path), r.allowed) << r.name << ": " << r.path;
    EXPECT_EQ(fs_path_allowed(mkdir, paths_, r.path), r.allowed) << r.name << ": " << r.path;
  }
}

TEST_F(ShellScopes, ACommandScopeAloneCoversTheDataFolderOnly) {
  ResolvedScopes data_only = scopes_of("fs", "write_file");
  // Without the global scope, config.json is refused although the table above allows it, so that
  // permission came from the global part.
  data_only.global_scope.reset();
  EXPECT_TRUE(fs_path_allowed(data_only, paths_, paths_.data_dir));
  EXPECT_TRUE(fs_path_allowed(data_only, paths_, paths_.data_dir / "f"));
  EXPECT_FALSE(fs_path_allowed(data_only, paths_, paths_.config_dir / "config.json"));
  EXPECT_FALSE(fs_path_allowed(data_only, paths_, paths_.cache_dir));
  // Empty scopes refuse even a data file: a path needs an allow entry to pass.
  EXPECT_FALSE(fs_path_allowed(ResolvedScopes{}, paths_, paths_.data_dir / "f"));
}

TEST_F(ShellScopes, ADenyEntryWinsOverEveryAllow) {
  ResolvedScopes s = scopes_of("fs", "read_file");
  // The first list of a ScopeSet allows and the second denies. This set is separate from the one
  // that allows the data folder, so a deny entry reaches across sets.
  s.command_scopes.push_back(ScopeSet{{}, {nlohmann::json{{"path", "$APPDATA/secret/**"}}}});
  EXPECT_FALSE(fs_path_allowed(s, paths_, paths_.data_dir / "secret" / "key"));
  EXPECT_TRUE(fs_path_allowed(s, paths_, paths_.data_dir / "secret"));
  EXPECT_TRUE(fs_path_allowed(s, paths_, paths_.data_dir / "open" / "key"));
}

TEST_F(ShellScopes, OpenerAllowsFourSchemesInAnyCase) {
  const ResolvedScopes s = scopes_of("opener", "open_url");
  // Besides the scheme, the form counts: "https:" without the slashes, a leading space and a line
  // break inside the address are each refused.
  const struct {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://example.com/a?b=c", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Mailto:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"tarvelin://open?x=1", false},
      {"ftp://example.com/", false},
      {"https:example.com", false},
      {"httpsx://example.com", false},
      {"//example.com", false},
      {" https://example.com", false},
      {"https://example.com/\nx", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(opener_url_allowed(s, r.url), r.allowed) << r.url;
  // As with paths, no scope means no permission, even for an address that the granted scopes
  // accept.
  EXPECT_FALSE(opener_url_allowed(ResolvedScopes{}, "https://example.com"));
}

}  // namespace
}  // namespace tarvelin
