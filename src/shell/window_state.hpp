#pragma once
// The window-state file: per window label, its size, position and maximised state, as JSON:
//   {"main": {"width": 1280, "height": 720, "x": 320, "y": 180, "maximized": false}}

#include <filesystem>
#include <optional>
#include <string>

#include "lib/error.hpp"

namespace tarvelin {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither
  std::optional<int> y;
  bool maximized = false;
};

// The saved state of `label`; empty when the file is missing or unreadable or holds no usable entry.
std::optional<WindowState> read_window_state(const std::filesystem::path& file, const std::string& label);

// Saves `state` under `label`, keeping the other labels' entries. The file is replaced whole (temporary
// file and rename); a missing folder is created (0700).
Result<void> write_window_state(const std::filesystem::path& file, const std::string& label,
                                const WindowState& state);

}  // namespace tarvelin
