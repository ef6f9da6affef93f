/*
 * Normalises an absolute URL into one string and decodes form-encoded queries. Parsing cleans the
 * input, takes the scheme, then an authority if there is one, then path, query and fragment; it
 * appends them to the output, escaped where needed, and notes where they start. The accessors for
 * path, query and fragment cut views out of that string by these offsets, so a view must not
 * outlive its Url. `query_map` works on the still escaped query and decodes it only after
 * splitting it into pairs.
 */
#include "tools/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "tools/hex.hpp"

namespace tarvelin {
namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) {
  return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// ASCII only, whatever the process locale says.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Which bytes a part of a URL must carry percent-encoded.
enum class Part { Userinfo, Host, Path, Query, SpecialQuery, Fragment };

// The percent sign is in none of the sets, so an escape already in the input, such as %20, passes
// through and is not encoded a second time.
bool needs_escape(unsigned char c, Part part) {
  if (c < 0x20 || c > 0x7E) return true;
  if (part == Part::Host) return false;
  const std::string_view fragment_set = " \"<>`";
  const std::string_view query_set = " \"#<>";
  switch (part) {
    case Part::Fragment:
      return fragment_set.find(static_cast<char>(c)) != std::string_view::npos;
    case Part::Query:
      return query_set.find(static_cast<char>(c)) != std::string_view::npos;
    case Part::SpecialQuery:
      return c == '\'' || query_set.find(static_cast<char>(c)) != std::string_view::npos;
    case Part::Path:
      return std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
    case Part::Userinfo:
      return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
    case Part::Host:
      break;
  }
  return false;
}

// Works on bytes, not characters: é is C3 A9 in UTF-8 and becomes %C3%A9. The unsigned loop
// variable keeps bytes from 0x80 up positive.
void append_encoded(std::string& out, std::string_view in, Part part) {
  for (unsigned char c : in) {
    if (needs_escape(c, part)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string clean_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Result<size_t> scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(static_cast<unsigned char>(text[0]))) {
    return CoreError::message("relative URL without a base");
  }
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return CoreError::message("relative URL without a base");
}

bool is_forbidden_host_char(unsigned char c) {
  // Zero needs its own test, because a string_view built from a literal ends at the first zero
  // byte.
  return c == 0 ||
         std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<void> check_port(std::string_view port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                      [](char c) { return is_digit(static_cast<unsigned char>(c)); })) {
    return CoreError::message("invalid port number");
  }
  if (!port.empty() && std::stoul(std::string(port)) > 65535)
    return CoreError::message("invalid port number");
  return {};
}

// `port` views the text given to `parse_host_port`, which must therefore outlive the result. No
// value means no colon; an empty value means a colon with nothing after it.
struct HostPort {
  std::string host;  // as it is to be written
  std::optional<std::string_view> port;
};

// Splits an authority's host and port and checks both.
Result<HostPort> parse_host_port(std::string_view hostport, bool special) {
  HostPort out;
  std::string_view host = hostport;
  // A bracketed host holds colons itself, so the port is looked for only behind the bracket:
  // "[::1]:80" gives host "[::1]" and port "80".
  if (!hostport.empty() && hostport.front() == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return CoreError::message("invalid IPv6 address");
    host = hostport.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool ipv6_chars = std::all_of(inner.begin(), inner.end(), [](char c) {
      return is_hex_digit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (inner.find(':') == std::string_view::npos || !ipv6_chars)
      return CoreError::message("invalid IPv6 address");
    const std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return CoreError::message("invalid IPv6 address");
      out.port = rest.substr(1);
    }
    out.host = std::string(host);
  } else {
    // The last colon splits off the port; an earlier one stays in the host and is refused below as
    // a forbidden character.
    if (const size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      out.port = hostport.substr(colon + 1);
    }
    for (unsigned char c : host) {
      if (is_forbidden_host_char(c)) return CoreError::message("invalid domain character");
      if (special && (c > 0x7E || c == '%')) return CoreError::message("invalid domain character");
    }
    append_encoded(out.host, host, Part::Host);
    if (special) {
      std::transform(out.host.begin(), out.host.end(), out.host.begin(),
                     [](unsigned char c) { return to_lower(c); });
    }
  }
  if (out.port) TRY_VOID(check_port(*out.port));
  if (out.host.empty() && (special || out.port)) return CoreError::message("empty host");
  return out;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  // `rest` and the pieces cut from it view this local string, so it has to live until everything
  // is copied into `url`.
  const std::string text = clean_input(input);
  auto scheme_len = scheme_length(text);
  if (!scheme_len) return std::move(scheme_len).error();
  std::string scheme = text.substr(0, *scheme_len);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return to_lower(c); });
  const bool special = is_special(scheme);
  std::string_view rest = std::string_view(text).substr(*scheme_len + 1);

  Url url;
  url.text_ = scheme + ":";
  url.scheme_end_ = scheme.size();
  // Special schemes always have an authority, however many slashes precede it.
  const bool always_authority = special && scheme != "file";
  const bool has_authority = always_authority || rest.starts_with("//");
  if (has_authority) {
    if (always_authority) {
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    const size_t end = std::min(rest.find_first_of(special ? "/?#\\" : "/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last @ ends the user information, since a host cannot hold one: in "a@b@h" the host is
    // "h" and the first @ is written as %40.
    const size_t at = authority.rfind('@');
    url.text_ += "//";
    if (at != std::string_view::npos) {
      append_encoded(url.text_, authority.substr(0, at), Part::Userinfo);
      url.text_ += '@';
    }
    auto host_port =
        parse_host_port(at == std::string_view::npos ? authority : authority.substr(at + 1), special);
    if (!host_port) return std::move(host_port).error();
    url.host_ = host_port->host;
    url.text_ += host_port->host;
    if (host_port->port) {
      url.text_ += ':';
      url.text_ += *host_port->port;
    }
  }

  // The fragment is cut off first, so a ? behind the # belongs to the fragment and starts no
  // query.
  const size_t hash = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, hash);
  const size_t question = before_fragment.find('?');
  // Offsets count in the output, because escapes and added slashes shift positions against the
  // input. This one is taken before the slash below is added, as that slash is part of the path.
  url.path_start_ = url.text_.size();
  const std::string_view path = before_fragment.substr(0, question);
  if (path.empty() && special && has_authority) url.text_ += '/';
  append_encoded(url.text_, path, Part::Path);
  if (question != std::string_view::npos) {
    url.query_start_ = url.text_.size();
    url.text_ += '?';
    append_encoded(url.text_, before_fragment.substr(question + 1),
                   special ? Part::SpecialQuery : Part::Query);
  }
  if (hash != std::string_view::npos) {
    url.fragment_start_ = url.text_.size();
    url.text_ += '#';
    append_encoded(url.text_, rest.substr(hash + 1), Part::Fragment);
  }
  return url;
}

std::string_view Url::path() const {
  // An absent part has the offset npos, the largest size_t, so the minimum picks whatever really
  // comes next.
  const size_t end = std::min({query_start_, fragment_start_, text_.size()});
  return std::string_view(text_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == std::string::npos) return std::nullopt;
  const size_t end = std::min(fragment_start_, text_.size());
  return std::string_view(text_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == std::string::npos) return std::nullopt;
  return std::string_view(text_).substr(fragment_start_ + 1);
}

std::string Url::without_query() const {
  return text_.substr(0, std::min({query_start_, fragment_start_, text_.size()}));
}

namespace {

std::string form_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
      continue;
    }
    // An escape that is cut short or not hexadecimal, such as "%4" or "%zz", falls through and is
    // kept as written.
    if (in[i] == '%' && i + 2 < in.size()) {
      if (auto byte = hex_pair_value(in[i + 1], in[i + 2])) {
        out += static_cast<char>(*byte);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  // UTF-8 is checked only after the whole piece is decoded, since one character may span several
  // escapes, as in %E4%BD%A0.
  return lossy_utf8(out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after splitting, so an escaped separator stays in its value: "a=1%262" gives
    // "a" and "1&2".
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::map<std::string, std::string> query_map(const Url& url) {
  std::map<std::string, std::string> out;
  if (auto q = url.query()) {
    for (auto& [name, value] : form_urlencoded_parse(*q)) out[std::move(name)] = std::move(value);
  }
  return out;
}

}  // namespace tarvelin
