#pragma once
// Files dragged onto the window, as the pages see them (window_events.hpp). The GTK glue feeds the
// tracker; the tracker decides which events go out.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// The local file paths of a text/uri-list (RFC 2483): file: URIs only; comments and other schemes skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

class DropTracker {
 public:
  using Emit = std::function<void(std::string_view name, const std::string& payload_json)>;
  explicit DropTracker(Emit emit) : emit_(std::move(emit)) {}

  // Files are over the window: drag-over once per entry.
  void over(const std::vector<std::string>& paths);
  // The drag left the window. GTK also reports a leave just before a drop; after drop_started() it is
  // no leave.
  void leave();
  void drop_started();
  // The dropped files arrived: drag-drop (also when no drag-over was seen).
  void dropped(const std::vector<std::string>& paths);

  [[nodiscard]] bool inside() const { return inside_; }

 private:
  Emit emit_;
  bool inside_ = false;
  bool dropping_ = false;
};

}  // namespace tarvelin
