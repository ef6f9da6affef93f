#pragma once
// Where the official repositories are read from, and the rewriting of their raw-file addresses for the
// download route the user picked (official_community_provider_cdn).

#include <string>
#include <string_view>

namespace tarvelin {

enum class RepoRoute { kRaw, kCdn, kMirror };

// "jsdelivr": the CDN; the mirror token: the mirror; any other text: the raw-file host. Exact comparison.
RepoRoute repo_route(std::string_view cdn_setting);

// The hosts and the repository; tests point them at loopback.
struct OfficialRepoEndpoints {
  std::string raw_prefix = "https://raw.githubusercontent.com/";    // R, ends in "/"
  std::string repository = "QuorvaneWorks/Tarvelin-Resource-Repo";  // P
  std::string web_prefix = "https://github.com/";                   // W
  std::string cdn_prefix = "https://cdn.jsdelivr.net/gh/";          // C
  std::string mirror_prefix =
      "https://mirror.quorvaneworks.example/";  // M: a setting; no mirror is known yet

  // B: the repository's main branch on the raw-file host, ending in "/".
  [[nodiscard]] std::string catalogue_base() const;
  // Every address at `base` (ending in "/"): R = base + "raw/", C = base + "cdn/gh/", M = base + "mirror/",
  // W = base + "web/".
  static OfficialRepoEndpoints at(std::string_view base);
};

// The address as the route reaches it: unchanged when it does not contain R or the route is Raw; under
// the CDN, R becomes C and "/refs/heads/main/" becomes "@main/"; under the mirror, M followed by the
// address without its scheme.
std::string official_repo_url(RepoRoute route, std::string_view address,
                              const OfficialRepoEndpoints& endpoints = {});

// The main branch of the repository at `repo_url` on the raw-file host, ending in "/": the web prefix W
// becomes R and "/refs/heads/main/" follows. Not routed yet.
std::string main_branch_base(std::string_view repo_url, const OfficialRepoEndpoints& endpoints);

}  // namespace tarvelin
