#pragma once
// Files dragged from the desktop onto the web view go to a DropTracker instead of the page.

#include <gtk/gtk.h>

#include "shell/file_drop.hpp"

namespace tarvelin {

// `tracker` must outlive the widget's signal handlers (disconnect them by its address).
void track_file_drops(GtkWidget* widget, DropTracker* tracker);

}  // namespace tarvelin
