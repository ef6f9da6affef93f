#pragma once
// The official device map, "devices.json5" at the root of the official resource repository: which
// watches the repository serves, by display name (and, in the keyed form, by model).

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/provider/official/official_repo_url.hpp"
#include "lib/error.hpp"
#include "net/http_client.hpp"
#include "records/community_records.hpp"

namespace tarvelin {

// One entry; `model` is its key when the file maps model keys to entries, none in the list form.
struct DeviceMapEntry {
  std::optional<std::string> model;
  DeviceMapItem item;
  friend bool operator==(const DeviceMapEntry&, const DeviceMapEntry&) = default;
};

// JSON5 text: an array of DeviceMapItem (kept in file order), or an object from model key to
// DeviceMapItem. Fails with the JSON5 reader's or the record reader's text.
Result<std::vector<DeviceMapEntry>> parse_device_map(std::string_view json5_text);

// The routed address of devices.json5.
std::string device_map_url(RepoRoute route, const OfficialRepoEndpoints& endpoints);

// GETs devices.json5 and parses whatever body comes back, whatever the status: a failure page fails the
// parse. Fails with the request's or the parser's text.
asio::awaitable<Result<std::vector<DeviceMapEntry>>> fetch_official_device_map(
    net::HttpClient client, RepoRoute route, OfficialRepoEndpoints endpoints);

}  // namespace tarvelin
