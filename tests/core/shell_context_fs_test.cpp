/*
 * Runs the file commands of the shell as the front end would and checks both their answers and the
 * state of the disk. A command first has to pass fs_scopes, and the scopes it returns go with the
 * arguments and the folder paths into run_fs_command. The helpers ok and fail wrap that path,
 * while slurp and std::filesystem look at the files directly, so a command is not judged by its
 * own report alone. The first tests cover normal use; the later ones cover refused paths, bad
 * arguments and commands that are not offered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell_context.hpp"
#include "app/shell_fs.hpp"
#include "helpers_fs_home.hpp"

namespace tarvelin {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// paths_ and outside() come from FsHomeTest: the first holds the application's folders, the second
// a folder that the scopes do not cover.
class ShellFsCommands : public testing::FsHomeTest {
 protected:
  // Runs a command as the front end would: the grant check first, then the command with its scopes.
  Result<json> run(const char* command, const json& args) {
    auto scopes = fs_scopes(command);
    // A refused grant ends the run here, with the error passed on and no file touched.
    if (!scopes) return std::move(scopes).error();
    return run_fs_command(command, args, *scopes, paths_);
  }
  json ok(const char* command, const json& args) {
    auto r = run(command, args);
    // The message after << is built only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(r.ok()) << command << ": " << r.error().full_text();
    // After a failure the null value lets the test carry on and report its other checks.
    return r.ok() ? *r : json();
  }
  std::string fail(const char* command, const json& args) {
    auto r = run(command, args);
    EXPECT_FALSE(r.ok()) << command << " succeeded: " << r->dump();
    // An unexpected success returns an empty string, so the caller's comparison with the error
    // text fails as well.
    return r.ok() ? "" : r.error().full_text();
  }

  // The parts are joined without being normalised, so a ".." in rel reaches the command as
  // written. The tests for refused paths depend on that.
  std::string data(const std::string& rel) const { return (paths_.data_dir / rel).string(); }
  static std::string slurp(const stdfs::path& p) {
    // Binary mode keeps "\r\n" and other bytes as they are. A file that does not exist reads as an
    // empty string, so where absence matters the tests ask stdfs::exists.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(ShellFsCommands, TextFilesAreWrittenAppendedAndReadBack) {
  // A write answers with null; success carries no data.
  EXPECT_EQ(ok("write_text_file", {{"path", data("notes.txt")}, {"data", "one\r\ntwo\n"}}), json(nullptr));
  ok("write_text_file", {{"path", data("notes.txt")}, {"data", "three"}, {"options", {{"append", true}}}});
  EXPECT_EQ(ok("read_text_file", {{"path", data("notes.txt")}}), "one\r\ntwo\nthree");
  // Both "\r\n" and "\n" end a line and are cut off, and the last line counts although nothing
  // ends it.
  EXPECT_EQ(ok("read_text_file_lines", {{"path", data("notes.txt")}}), json({"one", "two", "three"}));
  // Without the append option the old content is replaced, not partly overwritten: 14 bytes become
  // the 3 of "new".
  ok("write_text_file", {{"path", data("notes.txt")}, {"data", "new"}});
  EXPECT_EQ(slurp(data("notes.txt")), "new");

  EXPECT_THAT(fail("write_text_file",
                   {{"path", data("missing.txt")}, {"data", "x"}, {"options", {{"create", false}}}}),
              HasSubstr("No such file or directory"));
  EXPECT_FALSE(stdfs::exists(data("missing.txt")));
  // Invalid UTF-8 is read with replacement characters rather than failing the answer later.
  std::ofstream(data("bad.txt"), std::ios::binary) << "a\xff"
                                                      "b";
  // The one invalid byte becomes the three bytes of U+FFFD. The literal is split because a `b`
  // right after \xBD would be read as a further hex digit.
  EXPECT_EQ(ok("read_text_file", {{"path", data("bad.txt")}}),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(ShellFsCommands, BinaryFilesTravelAsByteArrays) {
  ok("write_file", {{"path", data("blob.bin")}, {"data", {0, 255, 10, 65}}});
  // The length is given because the content starts with a NUL byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(slurp(data("blob.bin")), std::string("\0\xff\nA", 4));
  EXPECT_EQ(ok("read_file", {{"path", data("blob.bin")}}), json({0, 255, 10, 65}));
  // An element must fit in a byte, so 256 is refused, and with it the whole array.
  EXPECT_EQ(fail("write_file", {{"path", data("blob.bin")}, {"data", {1, 256}}}), "invalid byte in data");
  EXPECT_EQ(fail("write_file", {{"path", data("blob.bin")}, {"data", "text"}}),
            "missing or invalid argument data");
  // Both bad calls left the file as it was, so the data is checked before the file is opened for
  // writing. In {1, 256} even the valid first byte is not written.
  EXPECT_EQ(slurp(data("blob.bin")), std::string("\0\xff\nA", 4));
}

TEST_F(ShellFsCommands, FoldersAreMadeListedAndRemoved) {
  // Without the recursive option only the last folder is made, so its parent must exist already.
  EXPECT_THAT(fail("mkdir", {{"path", data("a/b/c")}}), HasSubstr("No such file or directory"));
  ok("mkdir", {{"path", data("a/b/c")}, {"options", {{"recursive", true}}}});
  ok("mkdir", {{"path", (paths_.config_dir / "plugins").string()}});
  EXPECT_THAT(fail("mkdir", {{"path", (paths_.config_dir / "plugins").string()}}), HasSubstr("File exists"));
  ok("create", {{"path", data("a/file")}});
  stdfs::create_symlink(data("a/b"), data("a/link"));

  json listing = ok("read_dir", {{"path", data("a")}});
  // A folder listing comes in no fixed order, so it is sorted by name before the comparison.
  std::sort(listing.begin(), listing.end(),
            [](const json& x, const json& y) { return x["name"] < y["name"]; });
  // The link to a folder is reported as a directory and as a symlink at once: the type follows the
  // link, while isSymlink describes the entry itself.
  EXPECT_EQ(listing, json::parse(R"([
    {"name": "b", "isDirectory": true, "isFile": false, "isSymlink": false},
    {"name": "file", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "link", "isDirectory": true, "isFile": false, "isSymlink": true}])"));

  EXPECT_EQ(ok("exists", {{"path", data("a/b/c")}}), true);
  EXPECT_EQ(ok("exists", {{"path", data("nothing")}}), false);
  EXPECT_THAT(fail("remove", {{"path", data("a")}}), HasSubstr("Directory not empty"));
  // The refused remove must not have deleted part of the content before it failed.
  EXPECT_TRUE(stdfs::exists(data("a/file")));
  ok("remove", {{"path", data("a")}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(stdfs::exists(data("a")));
  // Removing something that does not exist is an error, not a silent success.
  EXPECT_THAT(fail("remove", {{"path", data("a")}}), HasSubstr("No such file or directory"));
}

TEST_F(ShellFsCommands, CopyRenameTruncateAndStatus) {
  ok("write_text_file", {{"path", data("f.txt")}, {"data", "0123456789"}});
  ok("copy_file", {{"fromPath", data("f.txt")}, {"toPath", (paths_.cache_dir / "f.txt").string()}});
  EXPECT_EQ(slurp(paths_.cache_dir / "f.txt"), "0123456789");
  // The move goes from the cache folder to the log folder, so both are within the scopes for
  // rename.
  ok("rename",
     {{"oldPath", (paths_.cache_dir / "f.txt").string()}, {"newPath", (paths_.log_dir / "g.txt").string()}});
  EXPECT_FALSE(stdfs::exists(paths_.cache_dir / "f.txt"));
  ok("truncate", {{"path", (paths_.log_dir / "g.txt").string()}, {"len", 4}});
  EXPECT_EQ(slurp(paths_.log_dir / "g.txt"), "0123");
  // Without len the file is cut to zero bytes.
  ok("truncate", {{"path", (paths_.log_dir / "g.txt").string()}});
  EXPECT_EQ(slurp(paths_.log_dir / "g.txt"), "");

  const json st = ok("stat", {{"path", data("f.txt")}});
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  EXPECT_EQ(st["size"], 10);
  EXPECT_GT(st["mtime"].get<std::int64_t>(), 0);
  stdfs::create_symlink(data("f.txt"), data("f-link"));
  // stat follows the link and describes f.txt, while lstat describes the link itself.
  EXPECT_EQ(ok("stat", {{"path", data("f-link")}})["isSymlink"], false);
  EXPECT_EQ(ok("lstat", {{"path", data("f-link")}})["isSymlink"], true);
  EXPECT_THAT(fail("stat", {{"path", data("none")}}), HasSubstr("No such file or directory"));
}

TEST_F(ShellFsCommands, PathsOutsideTheScopesAreRefusedBeforeAnythingIsTouched) {
  std::ofstream(outside() / "secret") << "s";
  // A link inside the data folder that leads out of it: paths through it look as if they were in
  // scope.
  stdfs::create_symlink(outside(), paths_.data_dir / "out");
  const std::string out = (outside() / "secret").string();
  const std::string out_new = (outside() / "new").string();

  EXPECT_EQ(fail("read_file", {{"path", out}}), "forbidden path: " + out);
  // The path starts in the data folder but ends outside, so it is judged by where it leads. The
  // error still names the path as the caller gave it.
  EXPECT_EQ(fail("read_text_file", {{"path", data("out/secret")}}), "forbidden path: " + data("out/secret"));
  EXPECT_EQ(fail("read_file", {{"path", data("../../outside/secret")}}),
            "forbidden path: " + data("../../outside/secret"));
  // A relative path is refused as well.
  EXPECT_EQ(fail("read_file", {{"path", "data/x"}}), "forbidden path: data/x");
  EXPECT_EQ(fail("write_text_file", {{"path", out_new}, {"data", "x"}}), "forbidden path: " + out_new);
  // The target does not exist yet, so the refusal has to come from the folder that the link leads
  // to.
  EXPECT_EQ(fail("write_text_file", {{"path", data("out/new")}, {"data", "x"}}),
            "forbidden path: " + data("out/new"));
  EXPECT_EQ(fail("mkdir", {{"path", out_new}, {"options", {{"recursive", true}}}}),
            "forbidden path: " + out_new);
  ok("write_text_file", {{"path", data("in.txt")}, {"data", "x"}});
  // For commands with two paths each one is checked, and the error names the one that was refused:
  // here the destination, two lines on the source.
  EXPECT_EQ(fail("copy_file", {{"fromPath", data("in.txt")}, {"toPath", out_new}}),
            "forbidden path: " + out_new);
  EXPECT_EQ(fail("copy_file", {{"fromPath", out}, {"toPath", data("copy")}}), "forbidden path: " + out);
  EXPECT_EQ(fail("rename", {{"oldPath", data("in.txt")}, {"newPath", out_new}}),
            "forbidden path: " + out_new);
  EXPECT_EQ(fail("rename", {{"oldPath", out}, {"newPath", data("moved")}}), "forbidden path: " + out);
  EXPECT_EQ(fail("remove", {{"path", outside().string()}, {"options", {{"recursive", true}}}}),
            "forbidden path: " + outside().string());

  // The answers alone don't prove that nothing happened, so the disk is checked too: no new file,
  // no moved file, and the outside file unchanged.
  EXPECT_FALSE(stdfs::exists(out_new));
  EXPECT_FALSE(stdfs::exists(data("copy")));
  EXPECT_FALSE(stdfs::exists(data("moved")));
  EXPECT_TRUE(stdfs::exists(data("in.txt")));
  EXPECT_EQ(slurp(out), "s");
}

// The folder is in scope, but the files that hold the settings and accounts are not open to these
// commands. That includes their temporary and lock files, links that lead to them, and paths with
// a detour through "..".
TEST_F(ShellFsCommands, TheStoresFilesAreRefusedForEveryCommandWhileTheirFolderStaysInScope) {
  const stdfs::path dir = paths_.config_dir;
  std::ofstream(dir / "config.json") << R"({"sec_keys": "k"})";
  std::ofstream(dir / "account.json") << "{}";
  std::ofstream(dir / ".config.json.tmp-Ab12Cd") << "k";
  // A link in another folder that is in scope, to check that the target counts and not the name of
  // the link.
  stdfs::create_symlink(dir / "config.json", paths_.data_dir / "link");
  const std::string config = (dir / "config.json").string();
  const std::string why = " (the settings and accounts are changed through their own commands)";
  // A row holds one refused call. Renaming or removing the whole folder is refused too, since that
  // would take the protected files along. Where source and destination are both protected, as in
  // copying the link onto config.json, the error names the source.
  struct Case {
    const char* command;
    json args;
    std::string refused;  // the path named in the error
  } cases[] = {
      {"read_text_file", {{"path", config}}, config},
      {"read_file", {{"path", (dir / "account.json").string()}}, (dir / "account.json").string()},
      {"read_text_file_lines",
       {{"path", (dir / ".config.json.tmp-Ab12Cd").string()}},
       (dir / ".config.json.tmp-Ab12Cd").string()},
      {"read_text_file", {{"path", data("link")}}, data("link")},
      {"read_text_file",
       {{"path", (dir / "sub/../config.json").string()}},
       (dir / "sub/../config.json").string()},
      {"write_text_file", {{"path", config}, {"data", "{}"}}, config},
      {"write_file",
       {{"path", (dir / ".account.json.lock").string()}, {"data", {1}}},
       (dir / ".account.json.lock").string()},
      {"truncate", {{"path", config}}, config},
      {"create", {{"path", config}}, config},
      {"stat", {{"path", config}}, config},
      {"copy_file", {{"fromPath", config}, {"toPath", data("copy")}}, config},
      {"copy_file", {{"fromPath", data("link")}, {"toPath", config}}, data("link")},
      {"rename", {{"oldPath", config}, {"newPath", data("moved")}}, config},
      {"rename", {{"oldPath", dir.string()}, {"newPath", data("moved")}}, dir.string()},
      {"remove", {{"path", config}}, config},
      {"remove", {{"path", dir.string() + "/"}, {"options", {{"recursive", true}}}}, dir.string() + "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fail(c.command, c.args), "forbidden path: " + c.refused + why) << c.command;

  // Several rows tried to write, cut, replace or delete this file, so its content has to be
  // unchanged.
  EXPECT_EQ(slurp(dir / "config.json"), R"({"sec_keys": "k"})");
  EXPECT_FALSE(stdfs::exists(data("copy")));
  EXPECT_FALSE(stdfs::exists(data("moved")));
  // The rest of the folder is the page's as before.
  ok("write_text_file", {{"path", (dir / "notes.json").string()}, {"data", "n"}});
  EXPECT_EQ(ok("read_text_file", {{"path", (dir / "notes.json").string()}}), "n");
  // A name that merely starts like a protected one is not refused: the call succeeds and answers
  // false, as there is no such file.
  EXPECT_TRUE(ok("exists", {{"path", (dir / "config.json.bak").string()}}) == false);
  // Listing the folder is allowed and shows the protected names too: the three files made at the
  // start and notes.json.
  EXPECT_EQ(ok("read_dir", {{"path", dir.string()}}).size(), 4u);
}

TEST_F(ShellFsCommands, APathWithANulByteIsRefused) {
  // This file has the name that remains if "a\0b" is cut at the NUL byte. A command that cut it
  // there would read or remove this file.
  ok("write_text_file", {{"path", data("a")}, {"data", "x"}});
  for (const char* command : {"read_text_file", "remove", "stat"}) {
    EXPECT_EQ(fail(command, {{"path", data("a") + std::string(1, '\0') + "b"}}),
              "invalid argument path: the path holds a NUL byte");
  }
  // The file still being there shows that remove did not act on the shortened path.
  EXPECT_EQ(slurp(paths_.data_dir / "a"), "x");
}

// An absent argument and one of the wrong type give the same message, which names the argument.
TEST_F(ShellFsCommands, BadArgumentsAndCommandsLeftOut) {
  EXPECT_EQ(fail("read_file", json::object()), "missing or invalid argument path");
  EXPECT_EQ(fail("read_file", {{"path", 5}}), "missing or invalid argument path");
  // fromPath is valid here, so the message has to name toPath.
  EXPECT_EQ(fail("copy_file", {{"fromPath", data("x")}}), "missing or invalid argument toPath");
  EXPECT_EQ(fail("truncate", {{"path", data("x")}, {"len", -1}}), "missing or invalid argument len");
  for (const char* cmd :
       {"open", "read", "fstat", "seek", "watch", "read_text_file_lines_next", "scope-app-data"})
    EXPECT_EQ(fail(cmd, {{"path", data("x")}}), std::string("fs.") + cmd + " is not supported");
  // This command gets a different answer, "not allowed" instead of "not supported", and both texts
  // are compared word for word.
  EXPECT_EQ(fail("unwatch", {{"path", data("x")}}), "fs.unwatch not allowed");
}

}  // namespace
}  // namespace tarvelin
