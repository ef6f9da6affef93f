/*
 * Fetches a picture over HTTP and returns it as a base64 data URL. The command hands the HTTP
 * client a size cap, a time limit and a callback that judges numeric addresses, then joins the
 * media type and the encoded body. The type is derived from the URL text alone, not from the
 * server's reply. IPv4 addresses, also those wrapped in IPv6, go through one list of blocked
 * ranges, while other IPv6 addresses are tested by their leading bytes.
 */
#include "frontapi/image_fetch_command.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include "account/micloud/cloud_crypto.hpp"
#include "net/http_client.hpp"

namespace tarvelin::frontapi {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// The first media type the common extension tables list for each extension.
constexpr std::array kMediaTypes = {
    MediaType{"apng", "image/apng"},       MediaType{"avif", "image/avif"},
    MediaType{"bmp", "image/bmp"},         MediaType{"css", "text/css"},
    MediaType{"csv", "text/csv"},          MediaType{"gif", "image/gif"},
    MediaType{"heic", "image/heic"},       MediaType{"heif", "image/heif"},
    MediaType{"htm", "text/html"},         MediaType{"html", "text/html"},
    MediaType{"ico", "image/x-icon"},      MediaType{"jfif", "image/jpeg"},
    MediaType{"jpe", "image/jpeg"},        MediaType{"jpeg", "image/jpeg"},
    MediaType{"jpg", "image/jpeg"},        MediaType{"js", "text/javascript"},
    MediaType{"json", "application/json"}, MediaType{"jxl", "image/jxl"},
    MediaType{"mp3", "audio/mpeg"},        MediaType{"mp4", "video/mp4"},
    MediaType{"pdf", "application/pdf"},   MediaType{"pjp", "image/jpeg"},
    MediaType{"pjpeg", "image/jpeg"},      MediaType{"png", "image/png"},
    MediaType{"svg", "image/svg+xml"},     MediaType{"svgz", "image/svg+xml"},
    MediaType{"tif", "image/tiff"},        MediaType{"tiff", "image/tiff"},
    MediaType{"txt", "text/plain"},        MediaType{"wasm", "application/wasm"},
    MediaType{"webm", "video/webm"},       MediaType{"webp", "image/webp"},
    MediaType{"xml", "text/xml"},          MediaType{"zip", "application/zip"},
};

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so zero bits gets its own case. With 12 bits the
  // mask is 0xfff00000: 0xac1f0001 is reduced to 0xac100000 and matches that net, 0xac200001 is
  // not.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

bool v4_allowed(std::uint32_t a, bool allow_loopback) {
  // Has to come first, as loopback is the one range that the flag can open.
  if (in_v4(a, 0x7f000000, 8)) return allow_loopback;
  return !(in_v4(a, 0x00000000, 8) || in_v4(a, 0x0a000000, 8) || in_v4(a, 0x64400000, 10) ||
           in_v4(a, 0xa9fe0000, 16) || in_v4(a, 0xac100000, 12) || in_v4(a, 0xc0000000, 24) ||
           in_v4(a, 0xc0a80000, 16) || in_v4(a, 0xc6120000, 15) || in_v4(a, 0xe0000000, 4) ||
           in_v4(a, 0xf0000000, 4));
}

}  // namespace

std::string media_type_of_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  const auto slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  const auto dot = last.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".png" gets the default.
  // "Watch.PNG" has its dot at 5 and gives "png" after lowercasing, hence "image/png"; "a.tar.gz"
  // gives "gz", which has no row.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(last.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& row : kMediaTypes) {
    if (row.extension == ext) return std::string(row.type);
  }
  return "application/octet-stream";
}

bool image_destination_allowed(const std::string& ip, bool allow_loopback) {
  in_addr v4{};
  // inet_pton writes network byte order, while the ranges are compared in host order, hence ntohl.
  // Text that is neither IPv4 nor IPv6, such as a host name, is refused below.
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return v4_allowed(ntohl(v4.s_addr), allow_loopback);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4 address in IPv6 form is judged by its last four bytes; without this step it would
  // match none of the IPv6 tests and be allowed. Bytes 0x0a, 0, 0, 1 become 0x0a000001, which is
  // refused.
  if (std::memcmp(b, kMapped, 12) == 0) {
    return v4_allowed((std::uint32_t{b[12]} << 24) | (b[13] << 16) | (b[14] << 8) | b[15], allow_loopback);
  }
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoopback, 16) == 0) return allow_loopback;
  const bool unspecified = std::all_of(b, b + 16, [](unsigned char c) { return c == 0; });
  // Compares the first ten bits, so a second byte from 0x80 to 0xbf matches and 0xc0 does not.
  const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  const bool unique_local = (b[0] & 0xfe) == 0xfc;
  const bool multicast = b[0] == 0xff;
  return !(unspecified || link_local || unique_local || multicast);
}

asio::awaitable<Answer> image_url_to_base64_data_url_command(CommandCall& call) {
  FRONTAPI_CO_ARG(url, call.args.text("url"));
  net::HttpRequest request;
  // Copied, not moved, because the media type is still worked out from url after the request has
  // gone.
  request.url = url;
  request.max_body = kMaxImageBytes;
  request.timeout = std::chrono::seconds(20);
  const bool loopback = call.ctx.image_fetch_allows_loopback;
  request.allow_address = [loopback](const std::string& ip) {
    return image_destination_allowed(ip, loopback);
  };
  const net::HttpClient http = net::HTTP_CLIENT();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  // The status is not looked at: whatever body came is encoded.
  co_return "data:" + media_type_of_url(url) + ";base64," + micloud::base64_encode(response->body);
}

}  // namespace tarvelin::frontapi
