#pragma once
// The window's own events to the pages (sent over the bridge like every event):
//   kDragOverEvent    {"paths": [<file path>, ...]}  files are dragged over the window (once per drag entry)
//   kDragLeaveEvent   null                           the drag left the window without a drop
//   kDragDropEvent    {"paths": [<file path>, ...]}  files were dropped on the window
//   kCloseRequestedEvent null                        the user asked to close the window while a page handles
//                                                    closing; the window stays open until the page ends the
//                                                    program (cleanup_before_exit)
// A page handles closing while it listens to kCloseRequestedEvent (plugin:event|listen).

#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kDragOverEvent = "tarvelin://drag-over";
inline constexpr std::string_view kDragLeaveEvent = "tarvelin://drag-leave";
inline constexpr std::string_view kDragDropEvent = "tarvelin://drag-drop";
inline constexpr std::string_view kCloseRequestedEvent = "tarvelin://close-requested";

}  // namespace tarvelin
