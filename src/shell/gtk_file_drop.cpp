#include "shell/gtk_file_drop.hpp"

namespace tarvelin {

namespace {

// Sentinel info values of the one target we take.
constexpr guint kUriListInfo = 0x7a11;
// Per drag: a data request of a motion or of the drop is outstanding; the drag has left the window.
constexpr const char* kMotionRequest = "tarvelin-drop-motion";
constexpr const char* kDropRequest = "tarvelin-drop-drop";
constexpr const char* kLeft = "tarvelin-drop-left";

bool flag(GdkDragContext* context, const char* key) {
  return g_object_get_data(G_OBJECT(context), key) != nullptr;
}
void set_flag(GdkDragContext* context, const char* key, bool on) {
  g_object_set_data(G_OBJECT(context), key, on ? GINT_TO_POINTER(1) : nullptr);
}

GtkTargetList* uri_targets() {
  static GtkTargetList* list = [] {
    static const GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, kUriListInfo};
    return gtk_target_list_new(&entry, 1);
  }();
  return list;
}

bool offers_files(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, uri_targets()) != GDK_NONE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  auto* tracker = static_cast<DropTracker*>(p);
  if (!offers_files(widget, context)) return FALSE;  // text and the page's own drags stay the page's
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  set_flag(context, kLeft, false);
  if (!tracker->inside() && !flag(context, kMotionRequest)) {
    set_flag(context, kMotionRequest, true);
    gtk_drag_get_data(widget, context, gtk_drag_dest_find_target(widget, context, uri_targets()), time);
  }
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer p) {
  if (!offers_files(widget, context)) return;
  set_flag(context, kLeft, true);
  // GTK reports a leave just before a drop; decide once the drop had its chance.
  g_idle_add(
      [](gpointer q) -> gboolean {
        static_cast<DropTracker*>(q)->leave();
        return G_SOURCE_REMOVE;
      },
      p);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  if (!offers_files(widget, context)) return FALSE;
  static_cast<DropTracker*>(p)->drop_started();
  set_flag(context, kDropRequest, true);
  gtk_drag_get_data(widget, context, gtk_drag_dest_find_target(widget, context, uri_targets()), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer p) {
  if (!offers_files(widget, context)) return;
  auto* tracker = static_cast<DropTracker*>(p);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris) {
    gchar* joined = g_strjoinv("\r\n", uris);
    paths = paths_from_uri_list(joined);
    g_free(joined);
    g_strfreev(uris);
  }
  // Replies come in the order asked: a motion's first, then the drop's.
  if (flag(context, kMotionRequest)) {
    set_flag(context, kMotionRequest, false);
    if (!flag(context, kDropRequest) && !flag(context, kLeft)) tracker->over(paths);
    return;
  }
  if (!flag(context, kDropRequest)) return;
  set_flag(context, kDropRequest, false);
  tracker->dropped(paths);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

void track_file_drops(GtkWidget* widget, DropTracker* tracker) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), tracker);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), tracker);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), tracker);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), tracker);
}

}  // namespace tarvelin
