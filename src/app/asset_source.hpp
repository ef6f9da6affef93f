#pragma once
// The front end's files as the shell serves them: a read-only table keyed by path ("/index.html").

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelin {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's bytes, or none when no file has that key.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
};

}  // namespace tarvelin
