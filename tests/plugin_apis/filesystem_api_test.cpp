// The filesystem API: files the user picks for a plug-in, the plug-in's own folder, and the paths that
// lead elsewhere (".." and symbolic links), raw and decoded reads, and forgetting a pick.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api_rig.hpp"

namespace tarvelin::plugins {
namespace {

namespace stdfs = std::filesystem;
using testing::ApiRig;
using testing::js_text;
using ::testing::StartsWith;

// Drives pickFile, readFile and unloadFile from plug-in code against real files, some in a
// plug-in's own folder and some in a folder beside the plug-in directory. The fixture writes the
// files and a symbolic link before the plug-ins start; the tests then answer the open dialog in
// advance, pick, and read. Raw reads count bytes and come back as base64, while decoded reads
// count characters and need a pick that asked for decode_text. A path without a grant gets one
// shared refusal text.
constexpr const char* kRaw = R"({"offset": 0, "len": 100, "decode_text": false})";
constexpr const char* kRefused = "rejected:Path not allowed, pick it first";

// The plug-in "other" has the permission but picks nothing, and "nofs" lacks the permission, so a
// refusal for want of a grant can be told from one for want of permission.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.add({"reader", "", {"filesystem"}});
    rig_.add({"other", "", {"filesystem"}});
    rig_.add({"nofs", "", {}});
    // Lies beside the plug-in directory, so "../../outside" from a plug-in's folder names a folder
    // that exists; those refusals are not just missing files.
    outside_ = stdfs::path(rig_.plugin_dir()).parent_path() / "outside";
    stdfs::create_directories(outside_);
    write(outside_ / "secret.txt", "secret");
    write(outside_ / "picked.txt", "0123456789");
    write(outside_ / "gbk.txt", "\xD6\xD0\xCE\xC4");  // two characters in GBK
    write(rig_.plugin_dir() / "reader" / "own.txt", "own");
    // The link itself is inside the plug-in's folder and only its target is outside, so comparing
    // the unresolved path would let it through.
    stdfs::create_symlink(outside_ / "secret.txt", rig_.plugin_dir() / "reader" / "escape.txt");
    rig_.start();
  }

  static void write(const stdfs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next step uses it.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // The dialog answer must be set before the call, since pickFile takes it during the evaluation.
  // Empty options mean that no argument is passed at all.
  std::string pick(const std::string& plugin, const stdfs::path& file, const std::string& options = "") {
    rig_.shell().answer_open_dialogs(std::vector<std::string>{file.string()});
    const std::string args = options.empty() ? "" : js_text(options);
    return rig_.settle(plugin, "Tarvelin.filesystem.pickFile(" + args + ")");
  }
  // The default options ask for 100 bytes, more than the longest file here, so a plain read
  // returns the whole content.
  std::string read(const std::string& plugin, const std::string& path, const std::string& options = kRaw) {
    return rig_.settle(plugin,
                       "Tarvelin.filesystem.readFile(" + js_text(path) + ", " + js_text(options) + ")");
  }
  static std::string text_options(int offset, int len) {
    return R"({"offset": )" + std::to_string(offset) + R"(, "len": )" + std::to_string(len) +
           R"(, "decode_text": true})";
  }

  ApiRig rig_;
  stdfs::path outside_;
};

TEST_F(Files, APickedFileIsReadableByThePluginThatPickedIt) {
  const auto picked = (outside_ / "picked.txt").string();
  // The refusal before the pick shows that the pick, and nothing else, opens the file.
  EXPECT_EQ(read("reader", picked), kRefused);
  EXPECT_EQ(pick("reader", picked), "ok:{\"path\":\"" + picked + "\",\"size\":10,\"text_len\":10}");
  EXPECT_EQ(read("reader", picked), "ok:MDEyMzQ1Njc4OQ==");
  // Offset 8 of ten bytes leaves "89", which is ODk= in base64; a length past the end is cut
  // short.
  EXPECT_EQ(read("reader", picked, R"({"offset": 8, "len": 100, "decode_text": false})"), "ok:ODk=");
  // A raw read that starts past the end gives an empty result and no error, unlike a decoded read.
  EXPECT_EQ(read("reader", picked, R"({"offset": 50, "len": 5, "decode_text": false})"), "ok:");
  // The grant is the picking plug-in's own.
  EXPECT_EQ(read("other", picked), kRefused);
  EXPECT_EQ(read("nofs", picked), "rejected:permission denied: filesystem");
}

TEST_F(Files, PathsThatLeadOutOfTheGrantedPlacesAreRefused) {
  const auto own = rig_.plugin_dir() / "reader";
  // Gives picked.txt a real grant, so the row that reaches it through ".." is refused for the form
  // of its path.
  pick("reader", outside_ / "picked.txt");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {(own / "own.txt").string(), "ok:b3du"},
      {(own / "escape.txt").string(), kRefused},                            // a link out of the folder
      {(own / ".." / ".." / "outside" / "secret.txt").string(), kRefused},  // ".." out of it
      {(own / ".." / ".." / "outside" / "picked.txt").string(), kRefused},  // "..", even to a pick
      {(outside_ / "secret.txt").string(), kRefused},
      {"relative/own.txt", kRefused},
      {(own / "missing.txt").string(), "rejected:canonicalize failed"},
      {"http://example.invalid/file", kRefused},
  };
  // The missing file in the plug-in's own folder fails with its own text, as the path cannot be
  // resolved.
  for (const auto& c : cases) EXPECT_EQ(read("reader", c.path), c.expected) << c.path;
  // Another plug-in's folder is not this one's.
  EXPECT_EQ(read("other", (own / "own.txt").string()), kRefused);
}

// The path text stays the same while its target moves from picked.txt to secret.txt. A grant tied
// to the text alone would then expose the second file.
TEST_F(Files, ALinkChangedAfterThePickDoesNotCarryTheGrant) {
  const auto link = outside_ / "link.txt";
  stdfs::create_symlink(outside_ / "picked.txt", link);
  pick("reader", link);
  EXPECT_EQ(read("reader", link.string()), "ok:MDEyMzQ1Njc4OQ==");
  stdfs::remove(link);
  stdfs::create_symlink(outside_ / "secret.txt", link);
  EXPECT_EQ(read("reader", link.string()), kRefused);
}

TEST_F(Files, DecodedTextsAreReadByCharacters) {
  const auto picked = (outside_ / "picked.txt").string();
  pick("reader", picked);
  // A pick without decode_text allows raw reads but keeps no decoded text, so this fails until the
  // file is picked again with that option.
  EXPECT_EQ(read("reader", picked, text_options(0, 1)), "rejected:File content not cached");
  pick("reader", picked, R"({"decode_text": true})");
  // Of ten characters, offset 8 with length 5 gives the last two. Offset 10, just past the end,
  // and length 0 are errors and not empty results.
  struct Case {
    int offset;
    int len;
    const char* expected;
  } cases[] = {
      {8, 5, "ok:89"},
      {0, 3, "ok:012"},
      {10, 1, "rejected:Invalid offset or len"},
      {0, 0, "rejected:Invalid offset or len"},
  };
  for (const auto& c : cases) EXPECT_EQ(read("reader", picked, text_options(c.offset, c.len)), c.expected);
  EXPECT_EQ(read("reader", picked, "not options"), "rejected:options required");
}

TEST_F(Files, EncodingLabelsAreCaseInsensitiveAndUnknownOnesMeanUtf8) {
  const auto gbk = (outside_ / "gbk.txt").string();
  // Four bytes make two characters in GBK, so size and text_len differ here.
  EXPECT_EQ(pick("reader", gbk, R"({"decode_text": true, "encoding": "GBK"})"),
            "ok:{\"path\":\"" + gbk + "\",\"size\":4,\"text_len\":2}");
  EXPECT_EQ(read("reader", gbk, text_options(0, 2)), "ok:\xE4\xB8\xAD\xE6\x96\x87");
  pick("reader", gbk, R"({"decode_text": true, "encoding": "latin1"})");
  // The label is not recognised, so the bytes are read as UTF-8. Each of the four starts a
  // sequence that is never completed and becomes one U+FFFD.
  EXPECT_EQ(read("reader", gbk, text_options(0, 10)), "ok:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Without a label the guess, then the fixed list, decides: these bytes are no valid UTF-8 but valid GBK.
  pick("reader", gbk, R"({"decode_text": true})");
  // Only the absence of replacement characters is checked, which leaves open which encoding was
  // chosen.
  EXPECT_EQ(read("reader", gbk, text_options(0, 10)).find("\xEF\xBF\xBD"), std::string::npos);
  // Options without decode_text count as none.
  EXPECT_EQ(pick("reader", gbk, R"({"encoding": "GBK"})"),
            "ok:{\"path\":\"" + gbk + "\",\"size\":4,\"text_len\":4}");
}

TEST_F(Files, UnloadForgetsAPickAndACancelledDialogAnswersUndefined) {
  const auto picked = (outside_ / "picked.txt").string();
  pick("reader", picked, R"({"decode_text": true})");
  EXPECT_EQ(rig_.eval("reader", "Tarvelin.filesystem.unloadFile(" + js_text(picked) + ")"), "true");
  // The first call removed the entry, so the second finds nothing and answers false; the grant
  // went with it, as the next read shows.
  EXPECT_EQ(rig_.eval("reader", "Tarvelin.filesystem.unloadFile(" + js_text(picked) + ")"), "false");
  EXPECT_EQ(read("reader", picked), kRefused);
  // The same wrong argument throws at once from unloadFile but rejects the promise of readFile,
  // hence eval here and settle below.
  EXPECT_EQ(rig_.eval("reader", "Tarvelin.filesystem.unloadFile(42)"), "threw path required");
  EXPECT_EQ(rig_.settle("reader", "Tarvelin.filesystem.readFile(42, '{}')"), "rejected:path required");

  // No value stands for a dialog closed without a choice; the promise then resolves to undefined
  // and does not reject.
  rig_.shell().answer_open_dialogs(std::nullopt);
  EXPECT_EQ(rig_.settle("reader", "Tarvelin.filesystem.pickFile()"), "ok:undefined");
}

}  // namespace
}  // namespace tarvelin::plugins
