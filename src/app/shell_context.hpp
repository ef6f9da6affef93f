#pragma once
// What the shell builds its windows from. For now only the window; the embedded front end joins it later.

#include <string>
#include <vector>

namespace tarvelin {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Tarvelin";
  int width = 1280;
  int height = 720;
  int min_width = 390;
  int min_height = 480;
  bool center = true;
};

struct ShellContext {
  std::vector<WindowConfig> windows;
};

// The context of this program: one window "main".
ShellContext default_shell_context();

}  // namespace tarvelin
