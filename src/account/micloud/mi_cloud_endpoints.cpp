/*
 * Builds an endpoint set whose addresses all lie on one given origin.
 */
#include "account/micloud/mi_cloud_endpoints.hpp"

#include "tools/url.hpp"

namespace tarvelin::micloud {

MiCloudEndpoints MiCloudEndpoints::at(std::string_view origin) {
  MiCloudEndpoints e;
  const std::string o(origin);
  e.short_web_origin = o;
  e.main_web_origin = o;
  e.account_origin = o;
  auto url = Url::parse(o);
  // An origin that does not parse is used whole as the domain; the error surfaces later, when the
  // sign-in parses the origins itself.
  e.main_web_domain = url.ok() ? url->host() : o;
  e.token_endpoint = o + "/healthapp/sts";
  e.device_list_url = o + "/app/v1/source/get_source_list";
  return e;
}

}  // namespace tarvelin::micloud
