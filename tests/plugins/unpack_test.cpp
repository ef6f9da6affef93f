/*
 * Runs unpack_plugin_package on real archives in a temporary folder and checks what reaches the
 * disk. A test builds a ZIP with LibarchiveZip or RawZip, saves it at package(), calls unpack(),
 * and in many cases compares tree(target()) with an exact map, so that an extra file or a wrong
 * mode fails as surely as an absent one. Refusals are also checked through plugin_dir_names(),
 * which would show a half-built target or a leftover beside it. Within one test a second unpack()
 * works on what the first one installed, so the order of calls matters there.
 */
#include "pluginsystem/manager/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/helpers_temp_dir.hpp"
#include "plugins/unpack_zip_fixture.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using testing::LibarchiveZip;
using testing::RawZip;
using testing::TempDir;
using testing::ZipMethod;

// What lies on disk below a folder: "f 0644 content", "d 0755" or "l target" per relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // symlink_status looks at the root itself, so a root that does not exist gives an empty map
  // instead of an exception from the iterator.
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a link itself, not what it points to; the iterator does not descend into
    // linked folders by default either.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::ostringstream line;
    // Keeps the setuid, setgid and sticky bits beside the nine permission bits, so one that
    // survives unpacking shows up in the text.
    const auto mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
      line << "l " << fs::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      line << "d " << std::oct << mode;
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      line << "f " << std::oct << mode << " " << std::string(std::istreambuf_iterator<char>(in), {});
      // A file that shares its inode with another name gets an extra suffix, so an unexpected hard
      // link breaks a plain comparison of the maps.
      if (st.st_nlink != 1) line << " nlink=" << st.st_nlink;
    }
    out[fs::relative(e.path(), root).string()] = line.str();
  }
  return out;
}

class Unpack : public ::testing::Test {
 protected:
  // Creates the plug-ins folder but not the target, so a first unpack() has to make "demo" itself.
  // tmp_ is a member and therefore exists before this body runs.
  Unpack() { fs::create_directories(plugins()); }
  fs::path plugins() const { return tmp_ / "plugins"; }
  fs::path target() const { return plugins() / "demo"; }
  fs::path package() const { return tmp_ / "demo.abp"; }
  Result<void> unpack(const UnpackLimits& limits = {}) {
    return unpack_plugin_package(plugins(), "demo", package(), limits);
  }
  // The plug-in folder holds only the installed plug-ins: no workspace is left behind.
  std::vector<std::string> plugin_dir_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(plugins())) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before tests compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
};

TEST_F(Unpack, NestedFilesWithoutFolderEntriesLandWithTheirModes) {
  LibarchiveZip()
      .file("manifest.json", "{}", 0644)
      .file("lib/deep/util.js", "export {}", 0600)
      .file("run.sh", "#!/bin/sh", 0755)
      .save(package());
  ASSERT_TRUE(unpack().ok());
  const std::map<std::string, std::string> expected = {
      {"manifest.json", "f 644 {}"},
      {"lib", "d " +
                  [] {
                    std::ostringstream s;
                    // The umask can only be read by setting it, so it is set to 0 and put back at
                    // once. With a mask of 077, for example, 0755 & ~077 gives "d 700".
                    const mode_t mask = ::umask(0);
                    ::umask(mask);
                    s << std::oct << (0755 & ~mask);
                    return s.str();
                  }()},
      {"lib/deep", ""},
      {"lib/deep/util.js", "f 600 export {}"},
      {"run.sh", "f 755 #!/bin/sh"},
  };
  auto got = tree(target());
  // The row for util.js still proves that this folder exists.
  got["lib/deep"] = "";  // implicit folders carry the umask; checked once above
  EXPECT_EQ(got, expected);
  EXPECT_EQ(plugin_dir_names(), std::vector<std::string>{"demo"});
}

// The expected rows follow one rule: files get mode & 0755, and folders get the same plus 0700. So
// 0666 becomes 0644 and 02750 becomes 0750, while the folder mode 0555 becomes 0755 and 0 becomes
// 0700. The last step lets the owner write ro/inner.txt into a folder that is packed as read-only.
TEST_F(Unpack, ModesAreMaskedToNeverWritableByOthersAndFoldersStayOpenToTheOwner) {
  LibarchiveZip()
      .folder("shared/", 01777)
      .folder("closed/", 0)
      .folder("ro/", 0555)
      .file("ro/inner.txt", "in", 0444)
      .file("setuid", "x", 04755)
      .file("setgid", "y", 02750)
      .file("all", "z", 07777)
      .file("open.txt", "o", 0666)
      .file("group.sh", "g", 0775)
      .save(package());
  const mode_t mask = ::umask(0);  // a permissive umask must not let group or world writes through
  // The result is checked only after the umask is restored: a failing ASSERT returns from the
  // test, and the mask belongs to the whole process.
  auto r = unpack();
  ::umask(mask);
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(tree(target()), (std::map<std::string, std::string>{{"shared", "d 755"},
                                                                {"closed", "d 700"},
                                                                {"ro", "d 755"},
                                                                {"ro/inner.txt", "f 444 in"},
                                                                {"setuid", "f 755 x"},
                                                                {"setgid", "f 750 y"},
                                                                {"all", "f 755 z"},
                                                                {"open.txt", "f 644 o"},
                                                                {"group.sh", "f 755 g"}}));
  // tree() lists what is below its root and not the root itself, so the target's own mode needs a
  // separate look. No entry in this archive names it.
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "the plug-in's own folder";
}

// One archive that has to be refused. The archive field holds finished ZIP bytes, and the error
// must match the plain text exactly.
struct RefusedCase {
  const char* label;
  std::string archive;
  std::string error;
};

class UnpackRefuses : public Unpack, public ::testing::WithParamInterface<RefusedCase> {};

// Some archives put a good entry before the bad one, so an unpacker that wrote entries straight
// into the target would leave ok.txt or a.txt behind.
TEST_P(UnpackRefuses, WholePackageAndLeavesNothing) {
  testing::write_file(package(), GetParam().archive);
  auto r = unpack();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), GetParam().error);
  EXPECT_TRUE(plugin_dir_names().empty());
  // From plugins/demo, "../../evil.txt" resolves to this path. The names that climb one level
  // would land in the plug-ins folder, which the check above covers.
  EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
  EXPECT_FALSE(fs::exists("/tmp/tarvelin-escape-test"));
}

// The link, fifo and socket cases differ from ordinary files only in the type bits of the Unix
// mode: 0120000, 0010000 and 0140000. In the bad_crc case the content "hello" has the checksum
// 0x3610a686, and RawZip stores it with the lowest bit flipped, which gives the 0x3610a687 in the
// message. The labels become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnpackRefuses,
    ::testing::Values(
        RefusedCase{"two_levels_up", LibarchiveZip().file("ok.txt", "1").file("../../evil.txt", "x").bytes(),
                    "Package entry \"../../evil.txt\" points outside the plugin folder"},
        RefusedCase{"up_inside_the_name", LibarchiveZip().file("a/../../evil.txt", "x").bytes(),
                    "Package entry \"a/../../evil.txt\" points outside the plugin folder"},
        RefusedCase{"backslash_climb", RawZip().entry("..\\evil.txt", "x").bytes(),
                    // The reader itself turns the backslash into a slash.
                    "Package entry \"../evil.txt\" points outside the plugin folder"},
        RefusedCase{"absolute", LibarchiveZip().file("/tmp/tarvelin-escape-test", "x").bytes(),
                    "Package entry \"/tmp/tarvelin-escape-test\" has an absolute name"},
        RefusedCase{"symlink", LibarchiveZip().file("a.txt", "1").symlink("link", "/etc/passwd").bytes(),
                    "Package entry \"link\" is a link; links are not allowed"},
        RefusedCase{"symlink_by_mode_bits", RawZip().entry("link", "/etc", ZipMethod::Store, 0120777).bytes(),
                    "Package entry \"link\" is a link; links are not allowed"},
        RefusedCase{"fifo_by_mode_bits",
                    RawZip().entry("a.txt", "1").entry("pipe", "x", ZipMethod::Store, 0010644).bytes(),
                    "Package entry \"pipe\" is neither a file nor a folder"},
        RefusedCase{"socket_by_mode_bits", RawZip().entry("sock", "x", ZipMethod::Store, 0140644).bytes(),
                    "Package entry \"sock\" is neither a file nor a folder"},
        RefusedCase{"file_naming_the_folder_itself", RawZip().entry(".", "x").bytes(),
                    "Package entry \".\" names the plugin folder itself"},
        RefusedCase{"bad_crc", RawZip().entry("a.txt", "hello", ZipMethod::Store, 0100644, true).bytes(),
                    "ZIP bad CRC: 0x3610a686 should be 0x3610a687"},
        RefusedCase{"not_a_zip", std::string("just some text"), "Unrecognized archive format"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Unpack, HardLinkEntriesNeverBecomeLinksOnDisk) {
  // ZIP cannot carry hard links: the writer stores the entry as an empty file, and it lands as one.
  LibarchiveZip().file("a.txt", "data").hardlink("h.txt", "a.txt").save(package());
  ASSERT_TRUE(unpack().ok());
  // A real hard link would add " nlink=2" to both rows. The second row ends in a space because the
  // content after it is empty.
  EXPECT_EQ(tree(target()),
            (std::map<std::string, std::string>{{"a.txt", "f 644 data"}, {"h.txt", "f 644 "}}));
}

TEST_F(Unpack, DotComponentsAreDroppedAndADotFolderIsTheTargetItself) {
  // The "./" entry sets the mode of the target itself, and "./a/./b.txt" has to come out as
  // a/b.txt.
  LibarchiveZip().folder("./", 0750).file("./a/./b.txt", "b").save(package());
  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(tree(target()).count("a/b.txt"), 1u);
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::mask, static_cast<fs::perms>(0750));
}

TEST_F(Unpack, EmptyArchiveCreatesNothingAndSucceeds) {
  // With no entries added, RawZip writes just the end record, which is still a valid ZIP. The
  // target folder must not appear for it.
  RawZip().save(package());
  ASSERT_TRUE(unpack().ok());
  EXPECT_TRUE(plugin_dir_names().empty());
}

// The limit is inclusive: four entries fail against 3 and pass against 4. The refused try leaves
// nothing that could disturb the second one.
TEST_F(Unpack, EntryCountLimit) {
  LibarchiveZip().file("1", "").file("2", "").file("3", "").file("4", "").save(package());
  auto r = unpack({.max_entries = 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "Package has more than 3 entries");
  EXPECT_TRUE(plugin_dir_names().empty());
  EXPECT_TRUE(unpack({.max_entries = 4}).ok());
}

TEST_F(Unpack, UnpackedSizeLimitCountsDecompressedBytes) {
  // Highly compressible, so the package itself is far below the limit.
  LibarchiveZip().file("a", std::string(600, 'a')).file("b", std::string(500, 'b')).save(package());
  ASSERT_LT(fs::file_size(package()), 1000u);
  // Neither entry exceeds 1000 bytes alone, so the sum 600 + 500 = 1100 must be what counts.
  // Exactly 1100 is still allowed below.
  auto r = unpack({.max_unpacked_bytes = 1000});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "Package unpacks to more than 1000 bytes");
  EXPECT_TRUE(plugin_dir_names().empty());
  EXPECT_TRUE(unpack({.max_unpacked_bytes = 1100}).ok());
}

TEST_F(Unpack, PackageSizeLimit) {
  LibarchiveZip().file("a", "content").save(package());
  // The end record of a ZIP alone takes 22 bytes, so this package is over the limit whatever its
  // content compresses to.
  auto r = unpack({.max_package_bytes = 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "Package is larger than 10 bytes");
}

TEST_F(Unpack, UnreadablePackageGivesTheSystemText) {
  // Nothing has been saved at package() yet, so opening it fails first; then a folder of that name
  // makes the reading fail instead.
  auto r = unpack();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "No such file or directory (os error 2)");
  fs::create_directory(package());
  EXPECT_EQ(unpack().error().plain_text(), "Is a directory (os error 21)");
}

TEST_F(Unpack, InvalidNamesFailBeforeAnythingIsRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid plugin name: \"\""},
      {".", "Invalid plugin name: \".\""},
      {"..", "Invalid plugin name: \"..\""},
      {"a/b", "Invalid plugin name: \"a/b\""},
      {"a\\b", "Invalid plugin name: \"a\\\\b\""},
      {std::string("a\0b", 3), "Invalid plugin name: \"a\\u{0}b\""},
  };
  LibarchiveZip().file("x", "y").save(package());
  for (const auto& [name, text] : cases) {
    // The package path does not exist. Getting the name error and not "No such file or directory"
    // shows that the name is checked first.
    auto r = unpack_plugin_package(plugins(), name, tmp_ / "missing.abp");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().plain_text(), text);
  }
  EXPECT_TRUE(plugin_dir_names().empty());
  EXPECT_TRUE(unpack_plugin_package(plugins(), "a.b-c", package()).ok());
}

TEST_F(Unpack, EachCompressionMethod) {
  const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(3000, 'z');
  LibarchiveZip().file("deflate.txt", text).save(package());
  ASSERT_TRUE(unpack().ok());
  // This second package goes over the first one. deflate.txt is not in it and is still expected
  // afterwards, because a reinstall keeps files the new package does not name.
  RawZip()
      .entry("store.txt", text, ZipMethod::Store)
      .entry("bzip2.txt", text, ZipMethod::Bzip2)
      .entry("xz.txt", text, ZipMethod::Xz)
      .entry("zstd.txt", text, ZipMethod::Zstd)
      .save(package());
  ASSERT_TRUE(unpack().ok());
  const auto got = tree(target());
  for (const char* name : {"deflate.txt", "store.txt", "bzip2.txt", "xz.txt", "zstd.txt"}) {
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_EQ(got.at(name), "f 644 " + text) << name;
  }
}

TEST_F(Unpack, UnicodeNames) {
  // The folder has no entry of its own, so its non-ASCII name must also work when it is created
  // implicitly.
  RawZip().entry("表盘/说明.txt", "好").save(package());
  auto r = unpack();
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(tree(target()).at("表盘/说明.txt"), "f 644 好");
}

TEST_F(Unpack, ReinstallReplacesThePackagesFilesAndKeepsTheRest) {
  LibarchiveZip().file("main.js", "old").file("data/user.json", "mine").save(package());
  ASSERT_TRUE(unpack().ok());
  LibarchiveZip().file("main.js", "new", 0600).file("extra.js", "added").save(package());
  ASSERT_TRUE(unpack().ok());
  auto got = tree(target());
  // The implicit folder's mode depends on the umask, so its row is dropped; the file inside it is
  // still compared.
  got.erase("data");
  EXPECT_EQ(got,
            (std::map<std::string, std::string>{
                {"main.js", "f 600 new"}, {"data/user.json", "f 644 mine"}, {"extra.js", "f 644 added"}}));
  EXPECT_EQ(plugin_dir_names(), std::vector<std::string>{"demo"});
}

TEST_F(Unpack, FailedReinstallLeavesTheInstalledFolderAsItWas) {
  LibarchiveZip().file("main.js", "old").folder("ro/", 0555).file("ro/keep.txt", "k", 0444).save(package());
  ASSERT_TRUE(unpack().ok());
  const auto before = tree(target());
  // The valid main.js comes before the bad entry. If entries were applied one by one, "new" would
  // already have replaced "old" when the refusal came.
  LibarchiveZip().file("main.js", "new").file("../escape.js", "x").save(package());
  ASSERT_FALSE(unpack().ok());
  EXPECT_EQ(tree(target()), before);
  EXPECT_EQ(plugin_dir_names(), std::vector<std::string>{"demo"});
}

TEST_F(Unpack, InstalledSymlinkCannotRedirectNewEntries) {
  LibarchiveZip().file("main.js", "old").save(package());
  ASSERT_TRUE(unpack().ok());
  fs::create_directory(tmp_ / "outside");
  // The installed folder now holds a link where the new package expects a real folder. Following
  // it would put evil.js in "outside".
  fs::create_directory_symlink(tmp_ / "outside", target() / "lib");
  LibarchiveZip().file("lib/evil.js", "x").save(package());
  auto r = unpack();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::is_empty(tmp_ / "outside"));
  EXPECT_EQ(tree(target()).at("main.js"), "f 644 old");
}

TEST_F(Unpack, TargetThatIsNotAFolderIsNotReplaced) {
  // A plain file occupies the place of the target; the refusal must name it and leave it there.
  testing::write_file(target(), "a file");
  LibarchiveZip().file("main.js", "x").save(package());
  auto r = unpack();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), target().string() + " is not a folder");
  EXPECT_TRUE(fs::is_regular_file(target()));
}

}  // namespace
}  // namespace tarvelin
