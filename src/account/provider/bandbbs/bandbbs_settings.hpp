#pragma once
// Where the BandBBS forum and its OAuth2 client live. Every value is a setting with its built-in default,
// so tests point the provider at a fake forum on 127.0.0.1.

#include <string>
#include <string_view>

namespace tarvelin {

struct BandBBSSettings {
  std::string forum_base = "https://www.bandbbs.cn";  // origin, no trailing "/"
  std::string client_id = "6315297740158204";
  // Sent only with the revoke request; never logged.
  std::string client_secret = "Q7d2Rk9mVx4TbL0sWn3HcY8pJf6Ga1Ze";
  std::string redirect_uri = "https://tarvelin.quorvaneworks.example/open?source=bandbbs";

  // The forum at `origin` (such as "http://127.0.0.1:8080"); the client values stay.
  static BandBBSSettings at(std::string_view origin);
};

}  // namespace tarvelin
