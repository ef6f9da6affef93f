/*
 * Serves the forum's resources through its JSON API, signing each request with the first stored
 * account's token. refresh renews that account, loads the first list page and publishes the state
 * as it goes. get_page and get_item ask the forum anew on every call and turn its records into the
 * common item and manifest types. download builds on get_item to find the link, then streams the
 * file into the cache folder.
 */
#include "community/provider/bandbbs/bandbbs_provider.hpp"

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new/delete in the larger
// coroutines below (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <utility>

#include "account/provider/account_providers.hpp"
#include "logger/log.hpp"
#include "tools/random.hpp"

namespace tarvelin {
namespace {

constexpr const char* kTarget = "app_lib::community::provider::bandbbs";

std::string percent_encode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so each byte of a UTF-8 character gets its own escape: "a b" becomes
  // "a%20b" and "表" becomes "%E8%A1%A8". The unsigned type keeps bytes above 127 from giving a
  // negative index into the digits.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string restype_of(const std::string& prefix) {
  if (prefix == "小程序") return "quickapp";
  if (prefix == "表盘") return "watchface";
  // Other prefixes pass through unchanged. get_item can meet them, because it does not apply
  // offered().
  return prefix;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // Empty pieces are kept: "a;;b" gives "a", "" and "b". Text without the separator comes back as
  // a single piece, so the result has at least one entry.
  for (auto at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

bool offered(const ForumResource& r) {
  // The two prefixes are the ones restype_of translates, so items listed by get_page have the type
  // "quickapp" or "watchface".
  return r.can_download && (r.prefix == "小程序" || r.prefix == "表盘") && r.resource_type == "download";
}

Item forum_item(const ForumResource& r) {
  Item item;
  item.name = r.title;
  item.restype = restype_of(r.prefix);
  item.icon = r.icon_url;
  item.author = std::vector<Author>(1, Author{r.User.username, r.User.view_url});
  item._bandbbs_ext_supported_device = r.Category.title;
  item._bandbbs_ext_resource_id = r.resource_id;
  return item;
}

ResourceManifestV1 forum_manifest(const ForumResource& r) {
  ResourceManifestV1 m;
  m.item = forum_item(r);
  if (r.current_files) {
    // The map is keyed by file name, so of two files with the same name the later one wins. A
    // resource without current files gives a manifest with no downloads.
    for (const auto& file : *r.current_files) m.downloads[file.filename] = {"unknown", file.download_url};
  }
  return m;
}

BandBBSProvider::BandBBSProvider(BandBBSProviderDeps deps) : deps_(std::move(deps)) {
  // Only unset dependencies are filled in, so those handed in by the caller stay.
  if (!deps_.cache_dir) deps_.cache_dir = app_cache_dir();
  if (!deps_.account_providers) deps_.account_providers = &ACCOUNT_PROVIDERS;
}

std::string BandBBSProvider::name() const { return "bandbbs"; }

// Chosen on each call: the client handed in, if there is one, otherwise the program's shared one.
net::HttpClient BandBBSProvider::client() const { return deps_.client ? *deps_.client : net::HTTP_CLIENT(); }

Result<std::string> BandBBSProvider::access_token() const {
  auto accounts = deps_.accounts->get("bandbbs");
  if (!accounts.empty()) {
    // Only the first account counts. If it has no token the call fails, even when a later account
    // has one.
    auto token = accounts.front().data.find("access_token");
    if (token != accounts.front().data.end()) return token->second;
  }
  return CoreError::message("No BandBBS account or missing access token");
}

asio::awaitable<Result<std::string>> BandBBSProvider::forum_get(std::string url) const {
  // Read from the account store for each request rather than kept in the provider.
  auto token = access_token();
  if (!token.ok()) co_return std::move(token).error();
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error().context("Failed to send GET request");
  // The status is not looked at: an error page fails the caller's parse.
  co_return std::move(response->body);
}

asio::awaitable<Result<void>> BandBBSProvider::refresh() {
  auto accounts = deps_.accounts->get("bandbbs");
  if (accounts.empty()) co_return CoreError::message("No BandBBS account found");
  const std::string provider_name = "bandbbs";
  auto provider = co_await deps_.account_providers->find(provider_name);
  if (!provider) co_return CoreError::message("BandBBS account provider not registered");
  // A copy, since refresh_token takes over the account it is given.
  Account current = accounts.front();
  auto renewed = co_await provider->refresh_token(std::move(current));
  // Failures up to here return before any state is stored, so get_state keeps its previous answer.
  if (!renewed.ok()) co_return std::move(renewed).error();

  {
    ProviderState next = ProviderState::updating();

    co_await state_.store(std::move(next));
  }
  const std::string first_page = deps_.settings.forum_base + "/api/resources/?page=1";
  auto body = co_await forum_get(first_page);
  // Folds a failed request and a failed parse into one result, so both leave through the same
  // error path.
  Result<ResourceApiResponse> page = body.ok() ? records::read_json<ResourceApiResponse>(*body)
                                               : Result<ResourceApiResponse>(std::move(body).error());
  if (!page.ok()) {
    // body.ok() still tells the two failures apart; a failed request already carries its own
    // context, so only a parse error gets the extra text.
    CoreError failed = body.ok()
                           ? std::move(page).error().context("Failed to parse resource list API response")
                           : std::move(page).error();
    {
      // The text is taken before `failed` is returned. The list from an earlier refresh stays in
      // place on this path.
      ProviderState next = ProviderState::failed(failed.plain_text());
      co_await state_.store(std::move(next));
    }
    co_return failed;
  }
  {
    // The scope releases the mutex before the next co_await; a coroutine may resume on another
    // thread, and a std::mutex must be unlocked by the thread that locked it. The list is replaced
    // before the state turns ready.
    std::lock_guard lock(list_mutex_);
    resources_ = std::move(page->resources);
  }
  {
    ProviderState next = ProviderState::ready();
    co_await state_.store(std::move(next));
  }
  co_return ok();
}

ProviderState BandBBSProvider::get_state() const { return state_.get(); }

asio::awaitable<Result<std::vector<Item>>> BandBBSProvider::get_page(std::uint32_t page, std::uint32_t limit,
                                                                     SearchConfig search) {
  // Widened to 64 bits so that a large page times limit cannot overflow. Page 2 with limit 20
  // covers the offers from 40 up to, but not including, 60.
  const std::uint64_t start = static_cast<std::uint64_t>(page) * limit;
  const std::uint64_t end = (static_cast<std::uint64_t>(page) + 1) * limit;
  const std::string keywords = search.filter.value_or("");
  const bool use_search = !keywords.empty();
  // Any sort other than "date", or none, means relevance. The value is sent only with a keyword
  // search.
  const std::string order = search.sort == std::optional<std::string>("date") ? "date" : "relevance";
  std::vector<ForumResource> offers;
  std::uint32_t counter = 1;
  std::uint32_t last_page = 0;
  // Forum pages do not line up with the caller's, because offered() drops entries. Collecting
  // therefore starts at forum page 1 each time and goes on until `end` offers are held or the
  // forum runs out. A limit of 0 sends no request.
  while (offers.size() < end) {
    std::vector<ForumResource> resources;
    if (use_search) {
      TLOG_INFO(kTarget,
                "[Community.Provider.BandBBSProvider] searching: keywords={} search_order={} page={}",
                keywords, order, counter);
      auto body = co_await forum_get(deps_.settings.forum_base +
                                     "/api/resource-search/?keywords=" + percent_encode(keywords) +
                                     "&search_order=" + order + "&page=" + std::to_string(counter));
      if (!body.ok()) co_return std::move(body).error();
      auto read = records::read_json<ResourceSearchApiResponse>(*body);
      if (!read.ok())
        co_return std::move(read).error().context("Failed to parse resource search API response");
      resources = std::move(read->results);
      last_page = read->pagination.last_page;
    } else {
      const std::string url = deps_.settings.forum_base + "/api/resources/?page=" + std::to_string(counter);
      auto body = co_await forum_get(url);
      if (!body.ok()) co_return std::move(body).error();
      auto read = records::read_json<ResourceApiResponse>(*body);
      if (!read.ok()) co_return std::move(read).error().context("Failed to parse resource list API response");
      resources = std::move(read->resources);
      last_page = read->pagination.last_page;
    }
    for (auto& r : resources) {
      if (offered(r)) offers.push_back(std::move(r));
    }
    // `last_page` comes from the response just read, so a forum that reports 0 pages is asked
    // once.
    if (counter >= last_page) break;
    ++counter;
  }
  if (search.device) {
    // An offer stays when its category title contains at least one of the pieces; upper and lower
    // case count as different.
    const auto pieces = split(*search.device, ';');
    std::erase_if(offers, [&](const ForumResource& r) {
      return std::none_of(pieces.begin(), pieces.end(), [&](const std::string& p) {
        return r.Category.title.find(p) != std::string::npos;
      });
    });
  }
  TLOG_INFO(kTarget,
            "[Community.Provider.BandBBSProvider] get_page page={} apipage={} filtered_len={} last_page={} "
            "use_search={}",
            page, counter, offers.size(), last_page, use_search);
  std::vector<Item> out;
  // The first test handles short and missing pages: with 47 offers, page 2 of 20 yields the seven
  // from 40 to 46, and page 3 yields an empty list rather than an error.
  for (std::uint64_t i = start; i < offers.size() && i < start + limit; ++i)
    out.push_back(forum_item(offers[i]));
  co_return out;
}

asio::awaitable<Result<ResourceManifestV1>> BandBBSProvider::get_item(std::string name) {
  // Encoding keeps the name within one path segment; a "/" in it becomes "%2F".
  const std::string url = deps_.settings.forum_base + "/api/resources/" + percent_encode(name) + "/";
  auto body = co_await forum_get(url);
  if (!body.ok()) co_return std::move(body).error();
  auto detail = records::read_json<ResourceDetailApiResponse>(*body);
  if (!detail.ok()) co_return std::move(detail).error().context("parse resource detail failed");
  co_return forum_manifest(detail->resource);
}

asio::awaitable<Result<std::string>> BandBBSProvider::download(std::string name, std::string device,
                                                               ProgressChannel progress) {
  auto manifest = co_await get_item(std::move(name));
  if (!manifest.ok()) co_return std::move(manifest).error();
  // The manifest's keys are file names, so `device` has to hold one of those names here. The match
  // is exact.
  auto file = manifest->downloads.find(device);
  if (file == manifest->downloads.end()) co_return CoreError::message("Target file not found");
  // The name comes from the forum, so it is cut to its last component before it becomes part of a
  // local path.
  auto file_name = safe_file_component(file->first);
  if (!file_name.ok()) co_return std::move(file_name).error();
  auto cache = deps_.cache_dir();
  if (!cache.ok()) co_return std::move(cache).error();
  auto token = access_token();
  if (!token.ok()) co_return std::move(token).error();
  // The random prefix gives downloads of the same file separate targets, and so separate ".part"
  // files.
  const std::filesystem::path target = *cache / "tmp" / (random_alphanumeric(10) + "-" + *file_name);
  net::HttpRequest request;
  // For this provider the field holds the download link that forum_manifest stored, not a name.
  request.url = file->second.file_name;
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.timeout = kDownloadTimeout;
  request.max_body = kMaxDownloadBytes;
  const net::HttpClient http = client();
  auto done = co_await download_to_file(http, std::move(request), target, std::move(progress));
  if (!done.ok()) co_return std::move(done).error();
  co_return target.string();
}

asio::awaitable<Result<std::size_t>> BandBBSProvider::get_total_items(std::optional<std::string>) {
  // Fails for every filter, so a caller cannot learn the number of pages from this provider.
  co_return CoreError::message("BandBBS provider doesn't support this feature");
}

}  // namespace tarvelin
