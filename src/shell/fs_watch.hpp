#pragma once
// The file-system plug-in's watch: a page names paths inside its scopes and a channel, and gets one message
// {type, paths} on the channel for each change beneath them until it closes the watch or goes away.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/app_paths.hpp"
#include "app/shell_access.hpp"
#include "lib/error.hpp"

namespace tarvelin::bridge {

// Sends one message on a page's channel (the process-wide id the hub gave it).
using ChannelSend = std::function<void(std::uint32_t channel, const std::string& message_json)>;

// watch {paths: [absolute paths], options?: {recursive}, onEvent: "__CHANNEL__:<id>"} -> a resource id.
// Every path must be admitted by fs_path_allowed; a refused one fails with "forbidden path: <path>" and
// nothing is watched. Messages: {"type": "create" | "modify" | "remove" | "rename" | "attributes",
// "paths": [the changed path(s)]}. With recursive, folders beneath a watched folder are watched too,
// including ones created later. Main thread only (the monitors report on the thread that made them).
class FsWatches {
 public:
  static constexpr std::size_t kMaxWatchesPerPage = 32;
  static constexpr std::size_t kMaxFoldersPerWatch = 4096;

  explicit FsWatches(ChannelSend send);
  FsWatches(const FsWatches&) = delete;
  FsWatches& operator=(const FsWatches&) = delete;
  ~FsWatches();

  Result<nlohmann::json> watch(const nlohmann::json& args, const ResolvedScopes& scopes,
                               const AppPaths& paths, std::uint64_t peer);
  // Stops the page's watch `rid`; false when it has none by that id.
  bool close(std::uint64_t peer, std::uint32_t rid);
  void forget_peer(std::uint64_t peer);
  std::size_t watch_count() const { return watches_.size(); }

  struct Watch;  // opaque

 private:
  ChannelSend send_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::unique_ptr<Watch>> watches_;
  std::uint32_t last_rid_ = 0;
};

}  // namespace tarvelin::bridge
