#pragma once
// The file-open dialog on GTK: a GtkFileChooserNative (the desktop portal's dialog where there is one).

#include <gtk/gtk.h>

#include "app/shell.hpp"

namespace tarvelin {

// Shows the dialog over `parent` (may be null) and returns at once; `done` is called once on the main thread.
void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, OpenDialogDone done);

}  // namespace tarvelin
