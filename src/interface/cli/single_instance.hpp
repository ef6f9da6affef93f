#pragma once
// One running instance per user: a later launch hands its arguments to the running one over a Unix socket in
// $XDG_RUNTIME_DIR/tarvelin (folder 0700) and exits. Only peers of the same user are heard.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_paths.hpp"
#include "lib/error.hpp"

namespace tarvelin {

struct SecondLaunch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
};

// Runs on the instance's launch thread, one launch at a time, in arrival order.
using SecondLaunchHandler = std::function<void(const SecondLaunch&)>;

inline constexpr std::size_t kMaxLaunchMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxLaunchArgs = 4096;
inline constexpr std::size_t kMaxPendingLaunches = 64;

// The primary instance: serves later launches until destroyed, then removes its socket and gives up the role.
class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const;

  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The arguments were delivered to the running instance; this process is to exit.
struct HandedOver {};

using InstanceRole = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

// Becomes the primary instance (serving later launches with `on_second_instance`) or hands `launch` to the
// running one. The folder is paths.runtime_dir, or without one a private "tarvelin-<uid>" in the system's
// temporary folder. Fails when the folder is not the user's own, the socket cannot be made, or the running
// instance cannot be reached or refuses the launch.
Result<InstanceRole> try_become_primary(const AppPaths& paths, const SecondLaunch& launch,
                                        SecondLaunchHandler on_second_instance);

// The wire form of a launch: "TVL1", the body's length (u32 little-endian), then the count of texts and each
// text with its length (u32 little-endian): the working directory first, then argv.
std::string encode_second_launch(const SecondLaunch& launch);
// Reads a whole message; fails on a wrong magic, a length mismatch or the limits above.
Result<SecondLaunch> decode_second_launch(std::string_view message);

}  // namespace tarvelin
