/*
 * Lets a script register itself as a community provider. The script's JSON record is read, its
 * name is checked against the reserved one, and a provider that calls back into the plug-in is
 * handed to the application's provider registry.
 */
#include <memory>

#include "community/community_providers.hpp"
#include "pluginsystem/apis/services/plugin_community_provider.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/apis/services/service_support.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

// The official repository also serves the banners and the device map, which only it can answer.
constexpr std::string_view kReservedName = "official";

NativeResult register_community_provider(ApiCall& call) {
  auto text = first_text(call, "registerCommunityProvider args[0] provider is missing");
  if (!text.ok()) return text.error();
  auto record = record_from<JSPluginProvider>(*text);
  if (!record.ok()) return record.error();
  if (record->name == kReservedName)
    return CoreError::message("registerCommunityProvider: the provider name \"official\" is reserved");
  // The provider keeps the reference plugin_requests gives at this moment; a later
  // use_plugin_requests does not redirect it.
  auto provider = std::make_shared<PluginCommunityProvider>(std::move(*record), plugin_requests());
  // Registration must not need the plug-in thread, which stays blocked here until the task ends.
  wait_for(tarvelin::register_community_provider(std::move(provider)));
  return call.undefined();
}

}  // namespace

ApiModule provider_api() {
  return {"provider", {{"registerCommunityProvider", 1, NativeKind::kPromise, register_community_provider}}};
}

}  // namespace tarvelin::plugins
