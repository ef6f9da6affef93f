/*
 * Serves the official repository's resources from a catalogue held in memory. A refresh must
 * succeed before pages, counts or lookups find anything, since it alone fills the catalogue. Pages
 * and counts are answered from memory, while an item or a download starts from the catalogue row
 * and follows two further requests, through the resources file to the manifest. The catalogue and
 * the shuffle seed share one mutex and are replaced together; the state shown to callers lives in
 * its own cell. Banners and the device map bypass the catalogue.
 */
#include "community/provider/official/official_provider.hpp"

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new/delete in the larger
// coroutines below (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/rand.h>

#include <random>
#include <string>
#include <utility>

#include "community/listing_shuffle.hpp"
#include "logger/log.hpp"
#include "records/record.hpp"
#include "tools/random.hpp"
#include "tools/search_filter.hpp"
#include "tools/text.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib::community::provider::official";

std::uint64_t fresh_seed() {
  std::uint64_t seed = 0;
  // RAND_bytes returns 1 only on success; otherwise the seed comes from std::random_device, whose
  // unsigned int result usually fills just the low 32 bits.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) seed = std::random_device{}();
  return seed;
}

// The rows of index.csv; the first row that does not fit fails the whole text.
Result<std::vector<IndexRes>> read_catalogue(std::string_view text) {
  auto rows = read_index_csv(text);
  if (!rows.ok()) return std::move(rows).error();
  std::vector<IndexRes> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    // One bad row discards the rows already read, so refresh never installs a partial catalogue.
    if (!row.ok()) return std::move(row).error();
    out.push_back(std::move(row).value());
  }
  return out;
}

}  // namespace

// The route is worked out from the download_route_ member, not from the parameter, which has been
// moved from by then. This relies on download_route_ being declared before route_ in the class.
OfficialProvider::OfficialProvider(std::string download_route, OfficialRepoEndpoints endpoints,
                                   std::optional<net::HttpClient> client, CacheDirFn cache_dir)
    : download_route_(std::move(download_route)),
      route_(repo_route(download_route_)),
      endpoints_(std::move(endpoints)),
      client_(std::move(client)),
      cache_dir_(cache_dir ? std::move(cache_dir) : app_cache_dir()),
      seed_(fresh_seed()) {}

std::string OfficialProvider::name() const { return "official"; }

net::HttpClient OfficialProvider::client() const { return client_ ? *client_ : net::HTTP_CLIENT(); }

std::string OfficialProvider::route(std::string_view address) const {
  return official_repo_url(route_, address, endpoints_);
}

// The main-branch address is built on the raw-file host first and routed afterwards, because
// routing only rewrites addresses that contain the raw prefix. For a repository "o/r" and
// "manifest.json", the CDN route gives the CDN prefix followed by "o/r@main/manifest.json".
std::string OfficialProvider::repo_file(const std::string& repo_url, std::string_view path) const {
  return route(main_branch_base(repo_url, endpoints_) + std::string(path));
}

asio::awaitable<Result<std::string>> OfficialProvider::get_text(std::string url) const {
  net::HttpRequest request;
  // Copied, not moved, because the status check below still needs the address for its error.
  request.url = url;
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  if (auto failed = net::status_error(response->status, url)) co_return *failed;
  co_return std::move(response->body);
}

// Moves the state from Updating to Ready or Failed around one request for index.csv. The new
// catalogue is built completely before the old one is touched, so pages can still be served from
// the old rows while the request runs.
asio::awaitable<Result<void>> OfficialProvider::refresh() {
  {
    ProviderState next = ProviderState::updating();
    co_await state_.store(std::move(next));
  }
  const std::string url = route(endpoints_.catalogue_base() + "index.csv");
  auto text = co_await get_text(url);
  Result<std::vector<IndexRes>> catalogue =
      text.ok() ? read_catalogue(*text) : Result<std::vector<IndexRes>>(std::move(text).error());
  if (!catalogue.ok()) {
    {
      // The text is taken before the error is moved out by the return below.
      ProviderState next = ProviderState::failed(catalogue.error().plain_text());
      co_await state_.store(std::move(next));
    }
    co_return std::move(catalogue).error();
  }
  {
    // Rows and seed change under one lock, so get_page cannot pair new rows with the old seed. The
    // block ends before the next co_await, so the mutex is not held while the coroutine is
    // suspended.
    std::lock_guard lock(catalogue_mutex_);
    catalogue_ = std::move(catalogue).value();
    seed_ = fresh_seed();
  }
  {
    // Ready is stored only after the swap, so a caller that sees it finds the new catalogue in
    // place.
    ProviderState next = ProviderState::ready();
    co_await state_.store(std::move(next));
  }
  co_return ok();
}

ProviderState OfficialProvider::get_state() const { return state_.get(); }

// Filters the whole catalogue, shuffles the matches and cuts out one page, repeating this on every
// call. Pages line up without a stored listing because the same seed, filter and device give the
// same hash, and so the same order, until the next successful refresh.
asio::awaitable<Result<std::vector<Item>>> OfficialProvider::get_page(std::uint32_t page, std::uint32_t limit,
                                                                      SearchConfig search) {
  std::vector<IndexRes> matches;
  std::uint64_t seed = 0;
  {
    std::lock_guard lock(catalogue_mutex_);
    seed = seed_;
    // Matching rows are copied so that the shuffle and the address building can run after the lock
    // is released.
    for (const auto& entry : filter_items_by_query(catalogue_, search.filter, search.device))
      matches.push_back(entry);
  }
  listing_shuffle(matches, listing_hash(seed, search.filter, search.device));
  // Pages count from 0. With 45 matches and a limit of 20, page 2 starts at 40 and its end is cut
  // from 60 to 45, giving 5 items; page 3 starts at 60, past the end, and comes back empty.
  const std::uint32_t start = page * limit;
  const std::uint32_t end =
      std::min<std::uint64_t>(static_cast<std::uint32_t>(start + limit), matches.size());
  std::vector<Item> out;
  for (std::uint32_t i = start; i < end; ++i) {
    const IndexRes& entry = matches[i];
    Item item;
    item.name = entry.name;
    item.restype = entry.restype;
    item.description = entry.restype;
    // The catalogue has one cover per row, so the preview list holds just that picture.
    item.preview = std::vector<std::string>(1, route(entry.cover));
    item.icon = route(entry.icon);
    out.push_back(std::move(item));
  }
  co_return out;
}

// Counts by name alone, so the result can differ from the number of items get_page yields when a
// device is also selected.
asio::awaitable<Result<std::size_t>> OfficialProvider::get_total_items(std::optional<std::string> filter) {
  std::lock_guard lock(catalogue_mutex_);
  std::size_t count = 0;
  for (const auto& entry : catalogue_) {
    if (!filter || contains_ignore_case(entry.name, *filter)) ++count;
  }
  co_return count;
}

// Shared first half of get_item and download. It turns a name into a catalogue path, the path into
// the resource's repository, and that into the parsed manifest; the first step that fails ends the
// chain with its own error.
asio::awaitable<Result<OfficialProvider::Located>> OfficialProvider::locate(const std::string& name) const {
  std::optional<std::string> path;
  {
    std::lock_guard lock(catalogue_mutex_);
    for (const auto& entry : catalogue_) {
      if (entry.name == name) {
        // The path is copied because a refresh may replace the catalogue once the lock is gone. If
        // a name occurs twice, the first row wins.
        path = entry.path;
        break;
      }
    }
  }
  if (!path) co_return CoreError::message("resource not found");
  const std::string dest_url = route(endpoints_.catalogue_base() + "resources/" + *path);
  TLOG_INFO(kTarget, "[Official Repo] fetch dest: {}", dest_url);
  auto dest_text = co_await get_text(dest_url);
  if (!dest_text.ok()) co_return std::move(dest_text).error();
  auto dest = records::read_json<ResourceDest>(*dest_text);
  if (!dest.ok()) co_return std::move(dest).error();
  const std::string manifest_url = repo_file(dest->repo_url, "manifest.json");
  TLOG_INFO(kTarget, "[Official Repo] fetch manifest: {}", manifest_url);
  auto manifest_text = co_await get_text(manifest_url);
  if (!manifest_text.ok()) co_return std::move(manifest_text).error();
  auto manifest = records::read_json<ResourceManifestV1>(*manifest_text);
  if (!manifest.ok()) co_return std::move(manifest).error();
  Located located;
  located.repo_url = dest->repo_url;
  located.manifest = std::move(manifest).value();
  co_return located;
}

asio::awaitable<Result<ResourceManifestV1>> OfficialProvider::get_item(std::string name) {
  TLOG_INFO(kTarget, "get item name={}", name);
  auto located = co_await locate(name);
  if (!located.ok()) co_return std::move(located).error();
  ResourceManifestV1 manifest = std::move(located->manifest);
  // A reference into the manifest, so the rewrites below land in the returned value.
  Item& item = manifest.item;
  if (item.icon) item.icon = repo_file(located->repo_url, *item.icon);
  if (item.preview) {
    for (auto& picture : *item.preview) picture = repo_file(located->repo_url, picture);
  }
  co_return manifest;
}

asio::awaitable<Result<std::string>> OfficialProvider::download(std::string name, std::string device,
                                                                ProgressChannel progress) {
  auto located = co_await locate(name);
  if (!located.ok()) co_return std::move(located).error();
  auto file = located->manifest.downloads.find(device);
  if (file == located->manifest.downloads.end()) co_return CoreError::message("device not supported");
  // Only the local file name goes through this check; the request further down uses the name
  // exactly as the manifest has it, since that is its path in the repository.
  auto file_name = safe_file_component(file->second.file_name);
  if (!file_name.ok()) co_return std::move(file_name).error();
  auto cache = cache_dir_();
  if (!cache.ok()) co_return std::move(cache).error();
  // The random prefix keeps repeated or simultaneous downloads of the same file from sharing a
  // path: "a.bin" is stored as ten random characters, "-" and "a.bin".
  const std::filesystem::path target = *cache / "tmp" / (random_alphanumeric(10) + "-" + *file_name);
  net::HttpRequest request;
  request.url = repo_file(located->repo_url, file->second.file_name);
  request.timeout = kDownloadTimeout;
  request.max_body = kMaxDownloadBytes;
  const net::HttpClient http = client();
  auto done = co_await download_to_file(http, std::move(request), target, std::move(progress));
  if (!done.ok()) co_return std::move(done).error();
  co_return target.string();
}

asio::awaitable<Result<std::vector<DeviceMapEntry>>> OfficialProvider::get_device_map() const {
  net::HttpClient http = client();
  OfficialRepoEndpoints endpoints = endpoints_;
  co_return co_await fetch_official_device_map(std::move(http), route_, std::move(endpoints));
}

asio::awaitable<Result<std::vector<Banner>>> OfficialProvider::get_banners() const {
  net::HttpRequest request;
  request.url = route(endpoints_.catalogue_base() + "banner.json");
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  auto banners = records::read_json<std::vector<Banner>>(response->body);
  if (!banners.ok()) co_return std::move(banners).error();
  for (auto& banner : *banners) {
    // Banner pictures are given as complete addresses, so they are routed directly and not joined
    // to a repository as manifest pictures are.
    banner.background = route(banner.background);
    banner.foreground = route(banner.foreground);
  }
  co_return banners;
}

asio::awaitable<Result<std::shared_ptr<OfficialProvider>>> find_official_provider(
    const ProviderRegistry<CommunityProvider>& registry) {
  const std::string official_name = "official";
  auto provider = co_await registry.find(official_name);
  if (!provider) co_return CoreError::message(kOfficialProviderNotFoundText);
  // The cast yields null when the provider registered under this name is of another class, which
  // gets a different error from a missing one.
  auto official = std::dynamic_pointer_cast<OfficialProvider>(provider);
  if (!official) co_return CoreError::message(kProviderErrorText);
  co_return official;
}

}  // namespace tarvelin
