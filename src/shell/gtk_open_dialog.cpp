/*
 * Builds a native file chooser from the options, shows it without blocking, and hands the outcome
 * to the callback from the response handler. A heap-allocated Pending carries the callback from
 * the call that shows the dialog to that handler, which frees both it and the dialog. The callback
 * gets either a non-empty list of paths or nullopt.
 */
#include "shell/gtk_open_dialog.hpp"

#include <filesystem>
#include <system_error>

namespace tarvelin {

namespace {

struct Pending {
  GtkFileChooserNative* dialog;
  OpenDialogDone done;
};

std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) out.emplace_back(static_cast<const char*>(f->data));
  // The caller owns both the list and its strings, so they are freed once copied.
  g_slist_free_full(files, g_free);
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // "png" becomes "*.png", but "*" stays as it is: "*.*" would hide names without a dot.
      const std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A folder is opened, an existing file is preselected, and for a missing "/data/new.txt" the
// chooser opens "/data" if that is a folder. The error_code overloads make an unreadable path
// count as absent instead of throwing.
void start_at(GtkFileChooser* chooser, const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  } else {
    const auto parent = std::filesystem::path(path).parent_path();
    if (std::filesystem::is_directory(parent, ec))
      gtk_file_chooser_set_current_folder(chooser, parent.c_str());
  }
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, OpenDialogDone done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  start_at(chooser, options.default_path);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  // The reference from gtk_file_chooser_native_new keeps the dialog alive until the handler drops
  // it.
  auto* pending = new Pending{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* pending = static_cast<Pending*>(p);
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) paths = chosen(GTK_FILE_CHOOSER(d));
                     if (paths && paths->empty()) paths.reset();
                     // Moved out first, so the callback runs after Pending and the dialog
                     // reference are released.
                     OpenDialogDone done = std::move(pending->done);
                     delete pending;
                     g_object_unref(d);
                     done(std::move(paths));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tarvelin
