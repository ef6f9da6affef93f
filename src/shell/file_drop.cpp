/*
 * Turns uri-list text into local paths and the toolkit's drag callbacks into events for the pages.
 * DropTracker goes inside on the first over() and outside again on leave() or dropped(), so
 * repeated calls to over() emit once.
 */
#include "shell/file_drop.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "shell/window_events.hpp"

namespace tarvelin {

namespace {

std::string paths_payload(const std::vector<std::string>& paths) {
  return nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  const std::string all(text);
  // The extracted array is null-terminated and owned here, hence g_strfreev() below.
  gchar** uris = g_uri_list_extract_uris(all.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    // A file of another machine is no path here.
    if (path && (!host || g_strcmp0(host, "localhost") == 0)) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return out;
}

void DropTracker::over(const std::vector<std::string>& paths) {
  if (inside_) return;
  inside_ = true;
  dropping_ = false;
  emit_(kDragOverEvent, paths_payload(paths));
}

void DropTracker::leave() {
  // The sequence over, drop_started, leave, dropped thus emits only drag-over and drag-drop.
  if (!inside_ || dropping_) return;
  inside_ = false;
  emit_(kDragLeaveEvent, "null");
}

void DropTracker::drop_started() { dropping_ = true; }

void DropTracker::dropped(const std::vector<std::string>& paths) {
  inside_ = false;
  dropping_ = false;
  emit_(kDragDropEvent, paths_payload(paths));
}

}  // namespace tarvelin
