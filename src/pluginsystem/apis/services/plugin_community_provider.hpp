#pragma once
// A community provider answered by a plug-in's registered functions. Every operation but name and
// get_state is one call on the plug-in thread: the arguments go as JSON texts, the function's value comes
// back as text (ToString) and is read as JSON, except download's, which is the downloaded file's location.
// Failures are texts: the hand-over's, "plugin '<name>' gone", "function '<id>' not found", "JS error: "
// and what the function threw, or the JSON reader's text for an answer that does not parse.

#include <string>
#include <vector>

#include "app/globals.hpp"
#include "community/community_provider.hpp"
#include "lib/set_once.hpp"

namespace tarvelin::plugins {

struct JSPluginProvider {
  std::string name;
  std::string plugin_name;
  std::string fn_get_page;
  std::string fn_get_item;
  std::string fn_download;
};

class PluginCommunityProvider final : public CommunityProvider {
 public:
  explicit PluginCommunityProvider(JSPluginProvider record,
                                   const SetOnce<JobSender>& requests = PLUGIN_REQUEST_SENDER)
      : record_(std::move(record)), requests_(requests) {}

  std::string name() const override { return record_.name; }
  ProviderState get_state() const override { return ProviderState::ready(); }
  asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t page, std::uint32_t limit,
                                                      SearchConfig search) override;
  asio::awaitable<Result<ResourceManifestV1>> get_item(std::string name) override;
  // The plug-in gets name, device and a fresh 10-character progress id; no progress reaches `progress`.
  asio::awaitable<Result<std::string>> download(std::string name, std::string device,
                                                ProgressChannel progress) override;
  // fn_get_page with the filter alone (null without one); the answer is a whole number.
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;

  const JSPluginProvider& record() const { return record_; }

 private:
  asio::awaitable<Result<std::string>> call(const std::string& fn, std::vector<std::string> args) const;

  JSPluginProvider record_;
  const SetOnce<JobSender>& requests_;
};

// Calls the registered function `fn_id` of the plug-in `plugin` with these texts on the plug-in thread and
// gives ToString of its value; the failures are those listed above.
asio::awaitable<Result<std::string>> call_plugin_function(std::string plugin, std::string fn_id,
                                                          std::vector<std::string> args,
                                                          const SetOnce<JobSender>& requests);

// A progress id: 10 letters or digits.
std::string new_progress_id();

}  // namespace tarvelin::plugins

template <>
struct tarvelin::records::Record<tarvelin::plugins::JSPluginProvider> {
  using R = tarvelin::plugins::JSPluginProvider;
  static constexpr std::string_view name = "JSPluginProvider";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("plugin_name", &R::plugin_name),
      field("fn_get_page", &R::fn_get_page),
      field("fn_get_item", &R::fn_get_item),
      field("fn_download", &R::fn_download),
  };
};
