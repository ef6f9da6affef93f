#pragma once
// image_url_to_base64_data_url: a remote picture as a data URL, for icons the web view may not load itself.
// Only http and https, a size cap, a timeout, and no loopback, private or link-local destination, checked on
// every address actually connected to, redirects included.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

inline constexpr std::size_t kMaxImageBytes = 16u << 20;

// The media type of the URL text's last "/" component's extension (letter case ignored);
// "application/octet-stream" for none or an unknown one.
std::string media_type_of_url(std::string_view url);

// Whether an image fetch may connect to this numeric address: public unicast only (loopback too when
// `allow_loopback`).
bool image_destination_allowed(const std::string& ip, bool allow_loopback);

asio::awaitable<Answer> image_url_to_base64_data_url_command(CommandCall& call);

}  // namespace tarvelin::frontapi
