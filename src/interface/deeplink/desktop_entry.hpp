#pragma once
// The desktop entry through which the desktop hands "tarvelin://" links to the program.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_paths.hpp"
#include "lib/error.hpp"

namespace tarvelin {

inline constexpr std::string_view kDesktopEntryName = "tarvelin.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/tarvelin";
// The hidden command-line option that registers the program for the user and ends.
inline constexpr std::string_view kRegisterDesktopEntryOption = "--register-desktop-entry";

// The template (the same text as share/tarvelin.desktop); "@EXEC@" stands for the quoted program path.
extern const std::string_view kDesktopEntryTemplate;

// The program path as one argument of an Exec key: quoted and escaped as the Desktop Entry rules require.
// Fails for a path holding a line break or a control character, which an Exec key cannot carry.
Result<std::string> desktop_exec_argument(const std::filesystem::path& program);

// The template with the program filled in.
Result<std::string> render_desktop_entry(const std::filesystem::path& program);

// Writes the entry for the user: $XDG_DATA_HOME/applications/tarvelin.desktop (the parent of the data
// folder), mode 0644, replaced atomically. Returns the written path.
Result<std::filesystem::path> install_desktop_entry(const AppPaths& paths,
                                                    const std::filesystem::path& program);

// Makes the entry the user's handler of the scheme by running "xdg-mime default"; waits for it to end.
Result<void> register_scheme_handler();

struct DesktopRegistration {
  std::filesystem::path entry;               // the written desktop entry
  std::optional<std::string> handler_error;  // why it could not be made the scheme's handler
};

// Writes the desktop entry for `program`, then makes it the handler of "tarvelin://" with
// `register_handler` (register_scheme_handler in the program). Fails only when the entry cannot be
// written: a missing or failing xdg-mime leaves the entry in place and is reported in handler_error.
Result<DesktopRegistration> register_desktop_entry(const AppPaths& paths,
                                                   const std::filesystem::path& program,
                                                   const std::function<Result<void>()>& register_handler);

}  // namespace tarvelin
