#pragma once
// Named events to the front end (every web view) and to in-process listeners.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "lib/error.hpp"
#include "records/record.hpp"

namespace tarvelin {

// Letters and digits of any script and "-", "/", ":", "_"; not empty; valid UTF-8.
bool is_valid_event_name(std::string_view name);

// Gets the payload's JSON text, on the emitting thread.
using EventListener = std::function<void(const std::string& payload_json)>;
using ListenerId = std::uint64_t;

// Registers an in-process listener for one event name; the id removes it again.
ListenerId listen(std::string name, EventListener handler);
// False when no listener has that id.
bool unlisten(ListenerId id);

// Checks the name, serialises the payload once and hands it to the shell, which delivers it to every web view
// without blocking (events from one thread arrive in order), then calls the listeners of that name.
// Fails, delivering nothing, on an invalid name or a payload that cannot be serialised; fails with the
// shell's error when the shell refuses the event (listeners are then not called).
Result<void> emit_event(Shell& shell, std::string_view name, const nlohmann::ordered_json& payload);

// The same with a payload already in its JSON text form.
Result<void> emit_event_text(Shell& shell, std::string_view name, const std::string& payload_json);

// Declared records (and lists of them) are written by the record layer, everything else by nlohmann.
template <class T>
inline constexpr bool kRecordPayload = records::DeclaredRecord<T>;
template <class T>
inline constexpr bool kRecordPayload<std::vector<T>> = records::DeclaredRecord<T>;

// Any payload with a JSON form: a declared record (or list of them), text, nullptr (null), a JSON value.
template <class Payload>
Result<void> emit_event(Shell& shell, std::string_view name, const Payload& payload) {
  if constexpr (kRecordPayload<Payload>) {
    return emit_event_text(shell, name, records::write_json(payload));
  } else {
    nlohmann::ordered_json json;
    try {
      json = payload;
    } catch (const nlohmann::json::exception& e) {
      return CoreError::library(e.what());
    }
    return emit_event(shell, name, json);
  }
}

// The way to the running shell for code that is not handed one; set once by start-up.
using ShellProvider = std::function<Shell*()>;
// False (and the provider dropped) when one is set already.
bool set_shell_provider(ShellProvider provider);
// The shell, or null before start-up stored the application handle.
Shell* current_shell();

// As above, through current_shell(); fails with "APP_HANDLE 未初始化" when there is none yet.
template <class Payload>
Result<void> emit_event(std::string_view name, const Payload& payload) {
  Shell* shell = current_shell();
  if (!shell) return no_app_handle();
  return emit_event(*shell, name, payload);
}

}  // namespace tarvelin
