#pragma once
// A small absolute-URL parser after the WHATWG rules that matter here, and form-encoded query decoding.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin {

class Url {
 public:
  // Parses an absolute URL. Surrounding blanks and control characters are dropped, tabs and line breaks
  // removed, the scheme lower-cased, and characters that may not stand in a URL percent-encoded.
  // Fails with the reason, e.g. "relative URL without a base", "invalid port number".
  static Result<Url> parse(std::string_view text);

  // The whole normalised text.
  [[nodiscard]] const std::string& as_str() const { return text_; }
  [[nodiscard]] std::string_view scheme() const { return std::string_view(text_).substr(0, scheme_end_); }
  // The host as written (empty when the URL has no authority).
  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::string_view path() const;
  // The text after "?" up to "#", if the URL has a query.
  [[nodiscard]] std::optional<std::string_view> query() const;
  [[nodiscard]] std::optional<std::string_view> fragment() const;
  // The text without its query and fragment: safe to log, since both may carry codes and tokens.
  [[nodiscard]] std::string without_query() const;

 private:
  std::string text_;
  std::string host_;
  size_t scheme_end_ = 0;
  size_t path_start_ = 0;
  size_t query_start_ = std::string::npos;     // index of "?"
  size_t fragment_start_ = std::string::npos;  // index of "#"
};

// application/x-www-form-urlencoded pairs in order: "&" separates, empty pieces are skipped, the first "="
// splits name from value (none: empty value), "+" is a space, percent escapes are decoded, invalid UTF-8
// becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query);

// The same pairs as a map; a repeated name keeps its last value. A URL without a query gives an empty map.
std::map<std::string, std::string> query_map(const Url& url);

}  // namespace tarvelin
