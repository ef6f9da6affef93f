#pragma once
// The maker's account and health-cloud addresses. Real values by default; tests point them at loopback.

#include <string>
#include <string_view>

namespace tarvelin::micloud {

struct MiCloudEndpoints {
  std::string short_web_origin = "https://mi.com";
  std::string main_web_origin = "https://xiaomi.com";
  std::string account_origin = "https://account.xiaomi.com";
  std::string main_web_domain = "xiaomi.com";
  std::string token_endpoint = "https://sts-hlth.io.mi.com/healthapp/sts";
  std::string device_list_url = "https://hlth.io.mi.com/app/v1/source/get_source_list";

  // Every origin at `origin` (scheme, host and port, no trailing "/"), the domain its host.
  static MiCloudEndpoints at(std::string_view origin);
};

}  // namespace tarvelin::micloud
