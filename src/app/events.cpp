/*
 * Checks an event's name, hands its payload text to the shell and then calls the matching
 * in-process listeners on the emitting thread. Listeners live in one map guarded by a mutex, which
 * is held while the map is read or changed but not while handlers run. The shell itself is reached
 * through a provider that can be set once.
 */
#include "app/events.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/set_once.hpp"

namespace tarvelin {
namespace {

bool is_name_char(UChar32 c) {
  if (c == '-' || c == '/' || c == ':' || c == '_') return true;
  // Some marks and signs are alphabetic without being letters by category, so the property is
  // asked, not the category.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

struct Listener {
  std::string name;
  EventListener handler;
};

struct ListenerRegistry {
  std::mutex m;
  ListenerId next_id = 1;
  std::map<ListenerId, Listener> listeners;
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
ListenerRegistry& registry() {
  static ListenerRegistry r;
  return r;
}

// Copies the handlers in order of id, which is the order of registration. A handler removed after
// the copy still gets the event being emitted.
std::vector<EventListener> listeners_of(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  std::vector<EventListener> out;
  for (const auto& [id, l] : r.listeners) {
    if (l.name == name) out.push_back(l.handler);
  }
  return out;
}

SetOnce<ShellProvider>& shell_provider() {
  static SetOnce<ShellProvider> cell("SHELL_PROVIDER");
  return cell;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto len = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c = 0;
    // Moves i past one whole character and sets c negative on malformed UTF-8, so each round makes
    // progress.
    U8_NEXT(s, i, len, c);
    if (c < 0 || !is_name_char(c)) return false;
  }
  return true;
}

ListenerId listen(std::string name, EventListener handler) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  const ListenerId id = r.next_id++;
  r.listeners.emplace(id, Listener{std::move(name), std::move(handler)});
  return id;
}

bool unlisten(ListenerId id) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  return r.listeners.erase(id) > 0;
}

Result<void> emit_event_text(Shell& shell, std::string_view name, const std::string& payload_json) {
  if (!is_valid_event_name(name)) {
    return CoreError::message("invalid event name " + tarvelin::quoted(name) +
                              ": only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  const std::string event(name);
  TRY_VOID(shell.deliver_event(event, payload_json));
  // Called outside the registry's lock, so a listener may emit or listen itself.
  for (const auto& handler : listeners_of(name)) handler(payload_json);
  return {};
}

Result<void> emit_event(Shell& shell, std::string_view name, const nlohmann::ordered_json& payload) {
  std::string text;
  try {
    // dump throws when a string in the payload is not valid UTF-8.
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return CoreError::library(e.what());
  }
  return emit_event_text(shell, name, text);
}

bool set_shell_provider(ShellProvider provider) { return shell_provider().set(std::move(provider)); }

Shell* current_shell() {
  const ShellProvider* p = shell_provider().get();
  // Null both when no provider is set and when the one set is an empty function.
  return p && *p ? (*p)() : nullptr;
}

}  // namespace tarvelin
