/*
 * Checks how the media type of an asset is chosen from its path and its first bytes. A known
 * binary signature decides first, except that a .svg path stays SVG whatever the content; without
 * a signature the extension decides, and an unknown extension gives text/html. The tables exercise
 * the extension lookup and the signature lookup alone and then the function that combines them, so
 * a failure shows which part is wrong.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assets/asset_mime.hpp"

namespace tarvelin {
namespace {

// The span only refers to the characters, so the text must outlive it. The string literals used
// here last for the whole run.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The rows after a.txt fix the edge cases: case matters, so a.JS is not JavaScript; only the part
// after the last dot counts, so a.min.js is; a dot in a directory name, as in static.v2/app, or at
// the start of a file name gives no known extension.
TEST(AssetMediaType, ExtensionsOfTheTableAndEverythingElseAsHtml) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"a.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.png", "text/html"},
      {"a.woff2", "text/html"},
      {"a.JS", "text/html"},
      {"device/info", "text/html"},
      {".DS_Store", "text/html"},
      {"static.v2/app", "text/html"},
      {"a.min.js", "text/javascript"},
      {"a.", "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_type_for_extension(c.path), c.mime) << c.path;
    // Text that carries no signature is typed by its extension.
    EXPECT_EQ(asset_media_type(c.path, bytes_of("<?xml version=\"1.0\"?><p>plain text</p>")), c.mime)
        << c.path;
  }
}

TEST(AssetMediaType, BinarySignaturesWinOverTheExtensionExceptForSvg) {
  using namespace std::string_view_literals;
  // The content is a view with its own length because many signatures contain zero bytes, at which
  // a plain C string would end. Some literals are split after a hex escape, since the f of ftyp
  // would otherwise be read as another hex digit.
  struct Case {
    std::string_view content;
    const char* mime;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"sv, "image/jpeg"},
      {"GIF89a\x01\0\x01\0"sv, "image/gif"},
      {"GIF87a\x01\0\x01\0"sv, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"\0\0\x01\0\x01\0\x10\x10"sv, "image/vnd.microsoft.icon"},
      {"\0\0\0\x1C"
       "ftypavif"sv,
       "image/avif"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81"sv, "video/webm"},
      {"\0\0\0\x20"
       "ftypisom"sv,
       "video/mp4"},
      {"\0\0\0\x20"
       "ftypM4A "sv,
       "audio/mp4"},
      {"ID3\x04\0\0\0\0\0\0"sv, "audio/mpeg"},
      {"\xFF\xFB\x90\x00"sv, "audio/mpeg"},
      {"OggS\0\x02"sv, "audio/ogg"},
      {"RIFF\x24\0\0\0WAVEfmt "sv, "audio/wav"},
      {"fLaC\0\0\0\x22"sv, "audio/flac"},
      {"%PDF-1.7\n"sv, "application/pdf"},
      {"PK\x03\x04\x14\0"sv, "application/zip"},
      {"\x1F\x8B\x08\0"sv, "application/gzip"},
      {"\0asm\x01\0\0\0"sv, "application/wasm"},
      {"wOFF\0\x01\0\0"sv, "font/woff"},
      {"wOF2\0\x01\0\0"sv, "font/woff2"},
      {"\0\x01\0\0\0\x10"sv, "font/ttf"},
      {"OTTO\0\x10"sv, "font/otf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_media_type(bytes_of(c.content)), std::optional<std::string_view>(c.mime)) << c.mime;
    EXPECT_EQ(asset_media_type("static/file.js", bytes_of(c.content)), c.mime) << c.mime;
    // Even PNG bytes under an .svg name are reported as SVG, the one extension tested here that
    // beats a signature.
    EXPECT_EQ(asset_media_type("static/file.svg", bytes_of(c.content)), "image/svg+xml") << c.mime;
  }
}

TEST(AssetMediaType, ContentShorterThanASignatureOrNearlyMatchingIsNotSniffed) {
  using namespace std::string_view_literals;
  // Near misses: a PNG signature one byte short, one with 1B in place of 1A, a RIFF header without
  // a known form name at offset 8, and ftyp cut to three letters. None may match, and reading must
  // stay within the short content.
  for (auto content : {""sv, "\x89PNG\r\n\x1a"sv, "\x89PNG\r\n\x1b\n"sv, "RIFF\x24\0\0\0WEBQ"sv, "RIFF"sv,
                       "\0\0\0\x01"
                       "Bud1"sv,
                       "GIF88a"sv,
                       "\0\0\0\x20"
                       "fty"sv}) {
    EXPECT_EQ(sniff_media_type(bytes_of(content)), std::nullopt) << content.size();
    EXPECT_EQ(asset_media_type("a.css", bytes_of(content)), "text/css");
  }
}

}  // namespace
}  // namespace tarvelin
