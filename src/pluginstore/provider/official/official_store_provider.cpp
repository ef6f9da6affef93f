/*
 * Serves a plug-in store read from text indexes on a repository host, and packs single plug-ins
 * into ZIP files. refresh walks the top index, each repository's folder list and each folder's
 * manifest, then swaps the result into index_ under index_mutex_. The lookups copy entries out of
 * index_ under that lock and turn relative file names into routed addresses afterwards, so they
 * see only what the last successful refresh stored. download takes the unrouted entry, fetches its
 * files and has write_plugin_package build the archive on a blocking thread.
 */
#include "pluginstore/provider/official/official_store_provider.hpp"

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new/delete in the larger
// coroutines below (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "lib/async/runtime.hpp"
#include "records/record.hpp"
#include "tools/random.hpp"
#include "tools/search_filter.hpp"

namespace tarvelin {
namespace {

// For "  a b \r" first is 2 and last is 4, so three characters, "a b", remain. Removing "\r"
// matters for lists with CRLF line ends, as getline leaves it in place.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// The non-blank lines of a list, trimmed.
std::vector<std::string> list_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (auto t = trim(line); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

// route_ is computed from the member download_route_, as the parameter has been moved from;
// download_route_ must therefore stay declared before route_ in the class. An empty cache_dir is
// replaced by app_cache_dir().
OfficialStoreProvider::OfficialStoreProvider(std::string repo_location, std::string download_route,
                                             OfficialRepoEndpoints endpoints,
                                             std::optional<net::HttpClient> client, CacheDirFn cache_dir)
    : repo_location_(std::move(repo_location)),
      download_route_(std::move(download_route)),
      route_(repo_route(download_route_)),
      endpoints_(std::move(endpoints)),
      client_(std::move(client)),
      cache_dir_(cache_dir ? std::move(cache_dir) : app_cache_dir()) {}

std::string OfficialStoreProvider::name() const { return "official"; }

net::HttpClient OfficialStoreProvider::client() const { return client_ ? *client_ : net::HTTP_CLIENT(); }

std::string OfficialStoreProvider::route(const std::string& address) const {
  return official_repo_url(route_, address, endpoints_);
}

std::string OfficialStoreProvider::repo_base(const std::string& line) const {
  // A line that holds the raw prefix, or lacks the web prefix, is already a base and only gains a
  // "/". Other lines are web addresses and are mapped to the base of their main branch.
  if (line.find(endpoints_.raw_prefix) != std::string::npos ||
      line.find(endpoints_.web_prefix) == std::string::npos)
    return line + "/";
  return main_branch_base(line, endpoints_);
}

std::string OfficialStoreProvider::file_url(const StoreIndexEntry& entry, const std::string& file) const {
  // For folder "clock" and file "icon.png" the address is the repository's base plus
  // "clock/icon.png", and the route is applied to the whole.
  return route(repo_base(entry.repository) + entry.folder + "/" + file);
}

StorePluginManifest OfficialStoreProvider::routed(const StoreIndexEntry& entry) const {
  // Works on a copy: the index keeps relative names, which download needs as names inside the
  // package.
  StorePluginManifest m = entry.manifest;
  m.icon = file_url(entry, m.icon);
  m.entry = file_url(entry, m.entry);
  for (auto& file : m.additional_files) file = file_url(entry, file);
  return m;
}

asio::awaitable<Result<std::string>> OfficialStoreProvider::fetch(std::string url) const {
  net::HttpRequest request;
  // Copied, not moved, because the status check below still needs the address.
  request.url = url;
  const net::HttpClient http = client();
  auto response = co_await http.send(std::move(request));
  if (!response.ok()) co_return std::move(response).error();
  if (auto failed = net::status_error(response->status, url)) co_return *failed;
  co_return std::move(response->body);
}

// Requests run one after another, and the first failure ends the walk with its error, so a partial
// index is never returned.
asio::awaitable<Result<std::vector<StoreIndexEntry>>> OfficialStoreProvider::fetch_index() const {
  // The default location ends in "/"; a second one would ask the host for another path.
  const std::string top_url =
      route(repo_location_ + (repo_location_.ends_with('/') ? "" : "/") + "index.txt");
  auto top = co_await fetch(top_url);
  if (!top.ok()) co_return std::move(top).error();
  std::vector<StoreIndexEntry> index;
  for (const auto& repository : list_lines(*top)) {
    const std::string base = repo_base(repository);
    const std::string folders_url = route(base + "index.txt");
    auto folders = co_await fetch(folders_url);
    if (!folders.ok()) co_return std::move(folders).error();
    for (const auto& folder : list_lines(*folders)) {
      const std::string manifest_url = route(base + folder + "/manifest.json");
      auto text = co_await fetch(manifest_url);
      if (!text.ok()) co_return std::move(text).error();
      auto manifest = records::read_json<StorePluginManifest>(*text);
      if (!manifest.ok()) co_return std::move(manifest).error();
      StoreIndexEntry entry;
      // The line is kept as listed; file_url derives the base and route from it on each use.
      entry.repository = repository;
      entry.folder = folder;
      entry.manifest = std::move(manifest).value();
      index.push_back(std::move(entry));
    }
  }
  co_return index;
}

// Publishes its progress through state_: updating, then ready or failed. After a failure the
// previous index stays in place and can still be browsed.
asio::awaitable<Result<void>> OfficialStoreProvider::refresh() {
  {
    ProviderState next = ProviderState::updating();
    co_await state_.store(std::move(next));
  }
  auto index = co_await fetch_index();
  if (!index.ok()) {
    {
      ProviderState next = ProviderState::failed(index.error().plain_text());
      co_await state_.store(std::move(next));
    }
    co_return std::move(index).error();
  }
  {
    std::lock_guard lock(index_mutex_);
    // Stored before the state turns ready, so whoever sees this refresh's ready state finds its
    // entries.
    index_ = std::move(index).value();
  }
  {
    ProviderState next = ProviderState::ready();
    co_await state_.store(std::move(next));
  }
  co_return ok();
}

ProviderState OfficialStoreProvider::get_state() const { return state_.get(); }

asio::awaitable<Result<std::vector<StorePluginManifest>>> OfficialStoreProvider::get_page(
    std::uint32_t page, std::uint32_t limit, std::optional<std::string> filter) {
  // Matches are copied, so sorting and routing run without the lock.
  std::vector<StoreIndexEntry> matches;
  {
    std::lock_guard lock(index_mutex_);
    for (const auto& entry : filter_store_by_query(index_, filter, &StoreIndexEntry::manifest))
      matches.push_back(entry);
  }
  // Sorted before the page is cut, so pages follow one order by name; equal names keep their index
  // order.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.manifest.name < b.manifest.name; });
  const std::uint32_t start = page * limit;
  // The end is capped at the number of matches: page 2 with limit 10 and 25 matches gives 20 to
  // 25, five entries. A start past the last match gives an empty page, not an error.
  const std::uint64_t end =
      std::min<std::uint64_t>(static_cast<std::uint32_t>(start + limit), matches.size());
  std::vector<StorePluginManifest> out;
  for (std::uint64_t i = start; i < end; ++i) out.push_back(routed(matches[i]));
  co_return out;
}

// Answers a copy, which stays valid when a refresh replaces index_ after the lock is released.
// With duplicate names the first entry wins.
std::optional<StoreIndexEntry> OfficialStoreProvider::find(const std::string& name) const {
  std::lock_guard lock(index_mutex_);
  for (const auto& entry : index_) {
    if (entry.manifest.name == name) return entry;
  }
  return std::nullopt;
}

asio::awaitable<Result<StorePluginManifest>> OfficialStoreProvider::get_item(std::string name) {
  auto entry = find(name);
  if (!entry) co_return CoreError::message("plugin not found");
  co_return routed(*entry);
}

asio::awaitable<Result<std::size_t>> OfficialStoreProvider::get_total_items(
    std::optional<std::string> filter) {
  std::lock_guard lock(index_mutex_);
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : filter_store_by_query(index_, filter, &StoreIndexEntry::manifest))
    ++count;
  co_return count;
}

asio::awaitable<Result<std::string>> OfficialStoreProvider::download(std::string name,
                                                                     ProgressChannel progress) {
  auto entry = find(name);
  if (!entry) co_return CoreError::message("plugin not found");
  // The name becomes part of a file name below, so separators, dot names and NUL are refused, even
  // for a plug-in that is in the index.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    co_return CoreError::message("invalid plug-in name for a package file: " + name);

  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> names;
  // The manifest is fetched again as published, not written out from the parsed record. The names
  // serve both as addresses relative to the folder and as paths in the package.
  names.push_back("manifest.json");
  names.push_back(entry->manifest.icon);
  names.push_back(entry->manifest.entry);
  names.insert(names.end(), entry->manifest.additional_files.begin(), entry->manifest.additional_files.end());
  for (const auto& file : names) {
    const std::string url = file_url(*entry, file);
    auto body = co_await fetch(url);
    if (!body.ok()) co_return std::move(body).error();
    files.emplace_back(file, std::move(body).value());
  }
  // Sent once the fetches are done and before packing starts; an empty channel is skipped.
  if (progress) {
    ProgressData packaging;
    packaging.progress = 0.5f;
    packaging.status = "downloading";
    packaging.status_text = "Packaging";
    progress(packaging);
  }

  auto cache = cache_dir_();
  if (!cache.ok()) co_return std::move(cache).error();
  // The random part keeps two downloads of the same plug-in from writing to one file.
  const std::filesystem::path path = *cache / "tmp" / (name + "-" + random_alphanumeric(10) + ".abp");
  auto pack = [path, files = std::move(files)]() -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return CoreError::message("cannot create folder " + path.parent_path().string() + ": " + ec.message());
    // Written under a temporary name and renamed when complete, so the final path never shows a
    // half-written package.
    const std::string part = path.string() + ".part";
    auto written = write_plugin_package(part, files);
    if (written.ok()) std::filesystem::rename(part, path, ec);
    if (!written.ok() || ec) {
      // This call overwrites ec, so the rename's reason is gone afterwards and the message names
      // only the path.
      std::filesystem::remove(part, ec);
      if (!written.ok()) return written;
      return CoreError::message("cannot move the package to " + path.string());
    }
    return {};
  };
  auto packed = co_await async::spawn_blocking(std::move(pack));
  if (!packed.ok()) co_return std::move(packed).error();
  co_return path.string();
}

// Duplicate names are refused before the output file is created, for example an icon listed again
// among the additional files.
Result<void> write_plugin_package(const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  std::set<std::string> seen;
  for (const auto& [name, body] : files) {
    if (!seen.insert(name).second) return CoreError::message("Duplicate filename: " + name);
  }
  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  const auto fail = [&zip](const char* what) {
    // The text belongs to the archive, so it is copied into the error before zip is freed on
    // return.
    const char* detail = archive_error_string(zip.get());
    return CoreError::message(std::string(what) + (detail ? std::string(": ") + detail : std::string()));
  };
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_options(zip.get(), "zip:compression=deflate") != ARCHIVE_OK)
    return fail("cannot set up the ZIP writer");
  if (archive_write_open_filename(zip.get(), path.c_str()) != ARCHIVE_OK)
    return fail("cannot create the package");
  for (const auto& [name, body] : files) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(body.size()));
    if (archive_write_header(zip.get(), e.get()) != ARCHIVE_OK) return fail("cannot write the package");
    // Empty files get a header only; the data call is skipped for them.
    if (!body.empty() && archive_write_data(zip.get(), body.data(), body.size()) < 0)
      return fail("cannot write the package");
  }
  // Closed explicitly because closing writes the ZIP's central directory and can fail, while the
  // deleter ignores the result of archive_write_free.
  if (archive_write_close(zip.get()) != ARCHIVE_OK) return fail("cannot finish the package");
  return {};
}

}  // namespace tarvelin
