/*
 * Turns community provider operations into calls of script functions that a plug-in registered.
 * Each operation encodes its arguments as JSON texts and goes through call and
 * call_plugin_function, which hands a job to the plug-in thread; there call_on_thread finds the
 * function, runs it and converts its value to text. Back in the coroutine, parsed reads that text
 * into the expected type, except for a download. Plug-in and function are looked up by name on
 * each call, so no script value is held between calls.
 */
#include "pluginsystem/apis/services/plugin_community_provider.hpp"

#include <random>

#include "pluginsystem/apis/services/service_support.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

// The JSON reader's text for an answer that does not parse.
template <class T>
Result<T> parsed(const Result<std::string>& text) {
  // A failed call keeps its own text; only an answer that arrived is given to the JSON reader.
  if (!text.ok()) return text.error();
  return record_from<T>(*text);
}

// Adds the quotes and escapes that make a bare text valid JSON: abc becomes "abc" with its quotes.
std::string json_string(const std::string& s) { return nlohmann::json(s).dump(); }

// Must run on the plug-in thread, as it reads the plug-in's state and enters its script context.
Result<std::string> call_on_thread(PluginManager& m, const std::string& plugin, const std::string& fn_id,
                                   const std::vector<std::string>& args) {
  Plugin* p = m.find_plugin(plugin);
  // The plug-in may have been removed, or have no script context, by the time the job runs.
  if (!p || !p->kit) return CoreError::message("plugin '" + plugin + "' gone");
  auto it = p->state.registered_functions.find(fn_id);
  if (it == p->state.registered_functions.end())
    return CoreError::message("function '" + fn_id + "' not found");
  // Own references: the function may change the map while it runs.
  JsValue fn = it->second;
  // `values` owns the script strings and `raw` only borrows them, so `values` has to live until
  // the call has returned.
  std::vector<JsValue> values;
  std::vector<JSCValue*> raw;
  for (const auto& a : args) {
    values.push_back(p->kit->string(a));
    raw.push_back(values.back().get());
  }
  auto result = p->call(fn.get(), raw);
  if (!result.ok()) return CoreError::message("JS error: " + result.error().plain_text());
  // ToString can run script code and fail as well; that failure is passed on without the "JS
  // error: " prefix.
  auto text = js_to_string(p->kit->context(), result->get());
  if (!text.ok()) return CoreError::message(text.error().plain_text());
  return std::move(text).value();
}

}  // namespace

std::string new_progress_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator for each thread, so concurrent callers need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  // The array has 62 characters and a closing zero, so sizeof is 63 and the last index allowed is
  // 61, the digit 9.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string id;
  while (id.size() < 10) id.push_back(kAlphabet[pick(rng)]);
  return id;
}

asio::awaitable<Result<std::string>> call_plugin_function(std::string plugin, std::string fn_id,
                                                          std::vector<std::string> args,
                                                          const SetOnce<JobSender>& requests) {
  // The job owns its texts because it runs later on another thread.
  auto op = [plugin = std::move(plugin), fn_id = std::move(fn_id), args = std::move(args)](PluginManager& m) {
    return call_on_thread(m, plugin, fn_id, args);
  };
  auto answer = co_await run_on_plugin_thread(std::move(op), requests);
  if (!answer.ok()) co_return std::move(answer).error();
  co_return std::move(*answer);
}

asio::awaitable<Result<std::string>> PluginCommunityProvider::call(const std::string& fn,
                                                                   std::vector<std::string> args) const {
  co_return co_await call_plugin_function(record_.plugin_name, fn, std::move(args), requests_);
}

asio::awaitable<Result<std::vector<Item>>> PluginCommunityProvider::get_page(std::uint32_t page,
                                                                             std::uint32_t limit,
                                                                             SearchConfig search) {
  // Decimal digits are already valid JSON, so page 2 with limit 20 goes as 2 and 20 without
  // json_string.
  std::vector<std::string> args{std::to_string(page), std::to_string(limit), records::write_json(search)};
  auto text = co_await call(record_.fn_get_page, std::move(args));
  co_return parsed<std::vector<Item>>(text);
}

asio::awaitable<Result<ResourceManifestV1>> PluginCommunityProvider::get_item(std::string name) {
  std::vector<std::string> args{json_string(name)};
  auto text = co_await call(record_.fn_get_item, std::move(args));
  co_return parsed<ResourceManifestV1>(text);
}

asio::awaitable<Result<std::string>> PluginCommunityProvider::download(std::string name, std::string device,
                                                                       ProgressChannel) {
  std::vector<std::string> args{json_string(name), json_string(device), json_string(new_progress_id())};
  co_return co_await call(record_.fn_download, std::move(args));
}

asio::awaitable<Result<std::size_t>> PluginCommunityProvider::get_total_items(
    std::optional<std::string> filter) {
  // An empty filter is sent as a quoted empty text and so stays distinct from no filter, which is
  // null. The function can tell this call from get_page by its single argument instead of three.
  std::vector<std::string> args{filter ? json_string(*filter) : std::string("null")};
  auto text = co_await call(record_.fn_get_page, std::move(args));
  auto n = parsed<std::uint64_t>(text);
  if (!n.ok()) co_return std::move(n).error();
  co_return static_cast<std::size_t>(*n);
}

}  // namespace tarvelin::plugins
