/*
 * Exercises FsHandles, which keeps files open between calls and names them by a resource id. The
 * fixture sends each command through the grant check and then to the handles, on behalf of a
 * numbered page. The id returned by "open" is what later reads, seeks and closes must present,
 * together with the same page. Several tests end by counting open files, to show that refused
 * calls leave none behind.
 */
#include "app/shell_fs_handles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell_context.hpp"
#include "helpers_fs_home.hpp"

namespace tarvelin {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The page used unless a test names another. kPage + 1 serves as a second page that must not share
// its files.
constexpr std::uint64_t kPage = 7;

class ShellFsHandles : public testing::FsHomeTest {
 protected:
  // The data and "outside" folders must exist by now, because opening an output stream does not
  // create parent folders. The ten bytes of a.bin are the basis of the offsets below.
  void SetUp() override {
    write(paths_.data_dir / "a.bin", "0123456789");
    write(home_ / "outside" / "secret", "nope");
  }
  static void write(const stdfs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // As the front end calls it: the grant check first, then the command with its scopes.
  Result<json> run(const char* command, const json& args, std::uint64_t peer = kPage) {
    auto scopes = fs_scopes(command);
    // A call without a grant ends here and never reaches the handles.
    if (!scopes) return std::move(scopes).error();
    return handles_.run(command, args, *scopes, paths_, peer);
  }
  json ok(const char* command, const json& args, std::uint64_t peer = kPage) {
    auto r = run(command, args, peer);
    EXPECT_TRUE(r.ok()) << command << ": " << r.error().full_text();
    // After a failure the null value lets the test carry on without reading a result that is not
    // there.
    return r.ok() ? *r : json();
  }
  // The counterpart of ok: an unexpected success is recorded and gives an empty text, which then
  // fails the caller's substring match too.
  std::string fail(const char* command, const json& args, std::uint64_t peer = kPage) {
    auto r = run(command, args, peer);
    EXPECT_FALSE(r.ok()) << command << " succeeded: " << r->dump();
    return r.ok() ? "" : r.error().full_text();
  }
  // File contents arrive as a JSON array of byte values, which this turns back into characters.
  static std::string text(const json& bytes) {
    std::string s;
    for (const auto& b : bytes) s.push_back(static_cast<char>(b.get<int>()));
    return s;
  }
  std::string data(const char* rel) const { return (paths_.data_dir / rel).string(); }

  FsHandles handles_;
};

TEST_F(ShellFsHandles, ReadsSeeksAndStatsThroughAnOpenFile) {
  const json rid = ok("open", {{"path", data("a.bin")}, {"options", {{"read", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(text(ok("read", {{"rid", rid}, {"len", 4}})), "0123");
  EXPECT_EQ(text(ok("read", {{"rid", rid}, {"len", 4}})), "4567");
  // Whence 2 counts from the end: 10 - 3 = 7. The next read asks for 100 bytes and gets the three
  // that remain, which is not an error.
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", -3}, {"whence", 2}}), json(7));
  EXPECT_EQ(text(ok("read", {{"rid", rid}, {"len", 100}})), "789");
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 100}}), json::array());  // the end of the file
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}), json(1));
  // Whence 1 counts from the current position, so 1 + 2 = 3.
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 2}, {"whence", 1}}), json(3));
  const json st = ok("fstat", {{"rid", rid}});
  EXPECT_EQ(st["size"], 10);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_TRUE(handles_.close(kPage, rid.get<std::uint32_t>()));
  EXPECT_THAT(fail("read", {{"rid", rid}, {"len", 1}}), HasSubstr("no open file with resource id"));
  // The first close removed the id, so closing it again reports false.
  EXPECT_FALSE(handles_.close(kPage, rid.get<std::uint32_t>()));
}

TEST_F(ShellFsHandles, RefusesWhatTheOtherFsCommandsRefuse) {
  EXPECT_THAT(fail("open", {{"path", (home_ / "outside" / "secret").string()}}), HasSubstr("forbidden path"));
  EXPECT_THAT(fail("open", {{"path", data("../../outside/secret")}}), HasSubstr("forbidden path"));
  EXPECT_THAT(fail("open", {{"path", "a.bin"}}), HasSubstr("forbidden path"));  // relative
  EXPECT_THAT(fail("open", json::object()), HasSubstr("missing or invalid argument path"));
  // The file is readable and in scope, so the option alone causes the refusal.
  for (const char* option : {"write", "append", "truncate", "create", "createNew"}) {
    EXPECT_THAT(fail("open", {{"path", data("a.bin")}, {"options", {{option, true}}}}),
                HasSubstr("only reading is allowed"))
        << option;
  }
  EXPECT_THAT(fail("open", {{"path", data("missing")}}), HasSubstr("failed to open"));
  // A symbolic link inside the scope that leads out of it is not followed.
  stdfs::create_symlink(home_ / "outside" / "secret", paths_.data_dir / "link");
  // Either text will do, since the path check or the opening itself may be what stops the link.
  EXPECT_THAT(fail("open", {{"path", data("link")}}),
              ::testing::AnyOf(HasSubstr("forbidden"), HasSubstr("failed to open")));
  EXPECT_EQ(handles_.open_count(), 0u);
}

TEST_F(ShellFsHandles, TheStoresFilesAndNulBytesAreRefusedAsByTheWholeFileCommands) {
  std::ofstream(paths_.config_dir / "config.json") << R"({"sec_keys": "k"})";
  EXPECT_THAT(fail("open", {{"path", (paths_.config_dir / "config.json").string()}}),
              HasSubstr("the settings and accounts are changed through their own commands"));
  // The NUL is added as a one-character string because a literal would end at it. Cut at the NUL,
  // the path would name the existing a.bin.
  EXPECT_THAT(fail("open", {{"path", data("a.bin") + std::string(1, '\0') + "x"}}), HasSubstr("NUL byte"));
  EXPECT_EQ(handles_.open_count(), 0u);
}

TEST_F(ShellFsHandles, AFileBelongsToThePageThatOpenedIt) {
  const json rid = ok("open", {{"path", data("a.bin")}});
  EXPECT_THAT(fail("read", {{"rid", rid}, {"len", 1}}, kPage + 1), HasSubstr("no open file"));
  EXPECT_FALSE(handles_.close(kPage + 1, rid.get<std::uint32_t>()));
  ok("open", {{"path", data("a.bin")}}, kPage + 1);
  // Two files are open here, one for each page. Forgetting kPage drops its own and leaves the
  // other.
  handles_.forget_peer(kPage);
  EXPECT_EQ(handles_.open_count(), 1u);
  EXPECT_THAT(fail("fstat", {{"rid", rid}}), HasSubstr("no open file"));
}

TEST_F(ShellFsHandles, BadArgumentsAndLimits) {
  const json rid = ok("open", {{"path", data("a.bin")}});
  EXPECT_THAT(fail("read", {{"rid", rid}}), HasSubstr("argument len"));
  EXPECT_THAT(fail("read", {{"rid", "x"}, {"len", 1}}), HasSubstr("argument rid"));
  // Whence takes 0, 1 or 2, so 3 is a bad argument. Seeking to -1 from the start has valid
  // arguments and fails in the seek instead.
  EXPECT_THAT(fail("seek", {{"rid", rid}, {"offset", 0}, {"whence", 3}}), HasSubstr("argument whence"));
  EXPECT_THAT(fail("seek", {{"rid", rid}, {"offset", 1.5}, {"whence", 0}}), HasSubstr("argument offset"));
  EXPECT_THAT(fail("seek", {{"rid", rid}, {"offset", -1}, {"whence", 0}}), HasSubstr("failed to seek"));
  // Starts at 1 because rid already takes one place, so the loop fills the page exactly to its
  // limit.
  for (std::size_t i = 1; i < FsHandles::kMaxOpenPerPage; ++i) ok("open", {{"path", data("a.bin")}});
  EXPECT_THAT(fail("open", {{"path", data("a.bin")}}), HasSubstr("too many open files"));
  ok("open", {{"path", data("a.bin")}}, kPage + 1);  // another page still can
}

}  // namespace
}  // namespace tarvelin
