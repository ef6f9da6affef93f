/*
 * Picks a media type from two constant tables, one of leading byte patterns and one of name
 * extensions. asset_media_type tries the content first, except for ".svg" paths, and falls back on
 * the extension, which ends in "text/html" when nothing fits. The functions allocate nothing, and
 * the types they return are views of string literals, so they stay valid for the whole run.
 */
#include "assets/asset_mime.hpp"

#include <array>

namespace tarvelin {

namespace {

// A byte pattern at an offset; '?' in `bytes` stands for any byte where `wild` is set.
struct Signature {
  std::size_t offset;
  // The table's sv literals carry their length, so patterns with zero bytes keep them; a plain C
  // string would end at the first zero.
  std::string_view bytes;
  std::string_view media_type;
  // Without this flag a '?' is compared literally. The RIFF patterns set it to skip bytes 4 to 7,
  // which hold a size that differs from file to file.
  bool wild = false;
};

using namespace std::string_view_literals;

// Binary formats only: text formats are left to the extension.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "RIFF????WEBP"sv, "image/webp", true},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{4, "ftypM4A "sv, "audio/mp4"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF2"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "RIFF????WAVE"sv, "audio/wav", true},
    Signature{0, "fLaC"sv, "audio/flac"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
};

bool matches(const Signature& sig, std::span<const std::uint8_t> content) {
  // Content shorter than offset plus pattern cannot match, which also keeps the reads below in
  // range: "ftyp" at offset 4 needs at least 8 bytes.
  if (content.size() < sig.offset + sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    if (sig.wild && sig.bytes[i] == '?') continue;
    // The cast is needed where char is signed: 0x89 would be -119 there and never equal the
    // content's 137.
    if (content[sig.offset + i] != static_cast<std::uint8_t>(sig.bytes[i])) return false;
  }
  return true;
}

struct Extension {
  std::string_view ext;
  std::string_view media_type;
};

// Compared exactly and with case, so "css" is found but "CSS" falls through to "text/html".
constexpr std::array kExtensions{
    Extension{"bin", "application/octet-stream"},
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> content) noexcept {
  // The first match wins, so the table's order matters: "ftypavif" and "ftypM4A " stand before the
  // bare "ftyp", which would otherwise claim those files as "video/mp4".
  for (const auto& sig : kSignatures) {
    if (matches(sig, content)) return sig.media_type;
  }
  return std::nullopt;
}

std::string_view media_type_for_extension(std::string_view path) noexcept {
  // Searches the whole path, not just its last segment: "/v1.2/page" gives the extension "2/page",
  // which is in no row and so yields "text/html".
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const auto ext = path.substr(dot + 1);
  for (const auto& e : kExtensions) {
    if (e.ext == ext) return e.media_type;
  }
  return "text/html";
}

std::string_view asset_media_type(std::string_view path, std::span<const std::uint8_t> content) noexcept {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_media_type(content)) return *sniffed;
  }
  return media_type_for_extension(path);
}

}  // namespace tarvelin
