/*
 * Reads the watch list in devices.json5: the fetch builds the routed address, requests it and
 * hands the body to the parser, which turns both file forms into one vector. Nothing is kept
 * between calls, and an error goes straight back to the caller.
 */
#include "community/provider/official/official_device_map.hpp"

#include <map>

#include "records/json5.hpp"
#include "records/record.hpp"

namespace tarvelin {

Result<std::vector<DeviceMapEntry>> parse_device_map(std::string_view json5_text) {
  auto value = records::parse_json5(json5_text);
  if (!value.ok()) return std::move(value).error();
  std::vector<DeviceMapEntry> out;
  if (value->is_object()) {
    // Going through std::map sorts the entries by model key, so file order is lost here, unlike in
    // the list form below.
    auto keyed = records::read_json_value<std::map<std::string, DeviceMapItem>>(*value);
    if (!keyed.ok()) return std::move(keyed).error();
    for (auto& [model, item] : *keyed) out.push_back({model, std::move(item)});
    return out;
  }
  auto items = records::read_json_value<std::vector<DeviceMapItem>>(*value);
  if (!items.ok()) return std::move(items).error();
  for (auto& item : *items) out.push_back({std::nullopt, std::move(item)});
  return out;
}

std::string device_map_url(RepoRoute route, const OfficialRepoEndpoints& endpoints) {
  // Under the CDN route the "/refs/heads/main/devices.json5" ending comes out as
  // "@main/devices.json5".
  return official_repo_url(route, endpoints.catalogue_base() + "devices.json5", endpoints);
}

asio::awaitable<Result<std::vector<DeviceMapEntry>>> fetch_official_device_map(
    net::HttpClient client, RepoRoute route, OfficialRepoEndpoints endpoints) {
  net::HttpRequest request;
  request.url = device_map_url(route, endpoints);
  auto response = co_await client.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  co_return parse_device_map(response->body);
}

}  // namespace tarvelin
