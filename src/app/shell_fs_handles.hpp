#pragma once
// The file-system plug-in's commands that work through an open file: a page opens a file for reading and
// gets a resource id, then reads, seeks and queries it until it closes the resource or goes away.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "app/app_paths.hpp"
#include "app/shell_access.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Commands and their arguments (answers in brackets):
//   open {path, options?: {read}} [resource id]; only reading is granted, so any of the options write,
//     append, truncate, create or createNew fails with "fs.open: only reading is allowed";
//   read {rid, len} [array of at most len byte values, empty at the end of the file];
//   fstat {rid} [{isFile, isDirectory, isSymlink, size, mtime, readonly, mode}];
//   seek {rid, offset, whence: 0 start, 1 current, 2 end} [the new position].
// The path of open must be absolute and admitted by fs_path_allowed, as for the other fs commands; a
// refused path fails with "forbidden path: <path>". An id that is not this page's open file fails with
// "fs: no open file with resource id <rid>". Files are opened without following a final symbolic link.
class FsHandles {
 public:
  static constexpr std::size_t kMaxOpenPerPage = 64;
  static constexpr std::uint64_t kMaxReadLength = 16u << 20;

  FsHandles() = default;
  FsHandles(const FsHandles&) = delete;
  FsHandles& operator=(const FsHandles&) = delete;
  ~FsHandles();

  static bool serves(std::string_view command);

  // Runs one of the commands above for the page `peer`.
  Result<nlohmann::json> run(std::string_view command, const nlohmann::json& args,
                             const ResolvedScopes& scopes, const AppPaths& paths, std::uint64_t peer);
  // Closes the page's file `rid`; false when it has none by that id.
  bool close(std::uint64_t peer, std::uint32_t rid);
  // Closes every file of a page that is gone.
  void forget_peer(std::uint64_t peer);
  std::size_t open_count() const;

 private:
  struct Open {
    int fd = -1;
    std::string path;
  };
  Result<nlohmann::json> open(const nlohmann::json& args, const ResolvedScopes& scopes, const AppPaths& paths,
                              std::uint64_t peer);
  Result<int> fd_of(const nlohmann::json& args, std::uint64_t peer, std::string& path) const;

  mutable std::mutex m_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, Open> open_;
  std::uint32_t last_rid_ = 0;
};

}  // namespace tarvelin
