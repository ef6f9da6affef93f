/*
 * Pure text rewriting that takes an address from the form the repositories publish to the form the
 * chosen route can reach. Callers first build an address on the raw-file host, then pass it to
 * official_repo_url.
 */
#include "community/provider/official/official_repo_url.hpp"

#include "config/app_config.hpp"

namespace tarvelin {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position, and the loop would keep inserting.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a replacement containing the search text is
  // not replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string_view without_scheme(std::string_view address) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (address.starts_with(scheme)) return address.substr(scheme.size());
  }
  return address;
}

}  // namespace

RepoRoute repo_route(std::string_view cdn_setting) {
  if (cdn_setting == kJsdelivrCdnToken) return RepoRoute::kCdn;
  if (cdn_setting == kMirrorCdnToken) return RepoRoute::kMirror;
  return RepoRoute::kRaw;
}

std::string OfficialRepoEndpoints::catalogue_base() const {
  return raw_prefix + repository + "/refs/heads/main/";
}

OfficialRepoEndpoints OfficialRepoEndpoints::at(std::string_view base) {
  // The repository keeps its default name; only the prefixes move.
  OfficialRepoEndpoints e;
  const std::string b(base);
  e.raw_prefix = b + "raw/";
  e.web_prefix = b + "web/";
  e.cdn_prefix = b + "cdn/gh/";
  e.mirror_prefix = b + "mirror/";
  return e;
}

std::string official_repo_url(RepoRoute route, std::string_view address,
                              const OfficialRepoEndpoints& endpoints) {
  if (route == RepoRoute::kRaw || address.find(endpoints.raw_prefix) == std::string_view::npos) {
    return std::string(address);
  }
  if (route == RepoRoute::kCdn) {
    return replace_all(replace_all(std::string(address), endpoints.raw_prefix, endpoints.cdn_prefix),
                       "/refs/heads/main/", "@main/");
  }
  return endpoints.mirror_prefix + std::string(without_scheme(address));
}

// Expects `repo_url` without a trailing slash, as the suffix brings its own.
std::string main_branch_base(std::string_view repo_url, const OfficialRepoEndpoints& endpoints) {
  return replace_all(std::string(repo_url), endpoints.web_prefix, endpoints.raw_prefix) + "/refs/heads/main/";
}

}  // namespace tarvelin
