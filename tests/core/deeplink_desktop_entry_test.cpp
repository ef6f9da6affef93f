/*
 * Checks the desktop entry in three steps: the built-in template against the file in the source
 * tree, the quoting of the program path, and the installation into a temporary folder. The
 * installation test makes three calls on one target, so each later check relies on what the call
 * before it left there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "interface/deeplink/desktop_entry.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopEntry, TemplateIsTheSharedFile) {
  EXPECT_EQ(read(fs::path(TARVELIN_SOURCE_DIR) / "share" / "tarvelin.desktop"), kDesktopEntryTemplate);
  EXPECT_NE(kDesktopEntryTemplate.find("MimeType=x-scheme-handler/tarvelin;\n"), std::string_view::npos);
}

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscaped) {
  // The expected values are raw strings, so each backslash shown is a real one. Quoting puts one
  // backslash before a dollar sign, backquote, double quote or backslash, and the string escape of
  // the desktop format doubles every backslash again: one in the path ends as four. A percent sign
  // doubles, because a single one starts a field code such as %u.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/tarvelin", R"("/usr/bin/tarvelin")"},
      {"/opt/my apps/tarvelin", R"("/opt/my apps/tarvelin")"},
      {"/a$b`c\"d", R"("/a\\$b\\`c\\"d")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/t", R"("/100%%/t")"},
      {"/应用/tarvelin", R"("/应用/tarvelin")"},
  };
  for (const auto& [path, value] : cases) {
    auto r = desktop_exec_argument(path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(*r, value) << path;
  }
  EXPECT_EQ(desktop_exec_argument("/a\nb").error().plain_text(),
            "the program path cannot stand in a desktop entry: \"/a\\nb\"");
}

TEST(DesktopEntry, InstallsForTheUserBesideTheDataFolder) {
  testing::TempDir tmp;
  AppPaths paths;
  paths.data_dir = tmp / "share" / "tarvelin";
  auto first = install_desktop_entry(paths, "/opt/t v/tarvelin");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  const auto target = tmp / "share" / "applications" / "tarvelin.desktop";
  EXPECT_EQ(*first, target);
  const std::string text = read(target);
  EXPECT_NE(text.find("\nExec=\"/opt/t v/tarvelin\" %u\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("@EXEC@"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(install_desktop_entry(paths, "/usr/bin/tarvelin").ok());
  EXPECT_NE(read(target).find("\nExec=\"/usr/bin/tarvelin\" %u\n"), std::string::npos);
  // One entry in the folder means the second installation replaced the first and left no temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // A refused path must leave the entry of the previous installation in place.
  EXPECT_FALSE(install_desktop_entry(paths, "/bad\npath").ok());
  EXPECT_NE(read(target).find("/usr/bin/tarvelin"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin
