/*
 * Lets a test on the main thread wait for GTK and WebKit by turning the main loop itself instead
 * of blocking it. The finders search widget trees depth first, from one root or from every
 * toplevel, and return a borrowed pointer or null. The script helper uses the same bounded waiting
 * to turn WebKit's asynchronous evaluation into an ordinary return value.
 */
#pragma once
// Helpers for the tests that run a real GTK window under a virtual X server.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tarvelin::testing {

// Turns the main loop until `done` holds; false after 20 s.
inline bool spin_gtk_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, so the deadline is checked even when no event arrives. The 1
    // ms sleep comes only after an idle turn and keeps the wait from using a full core.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  // A submenu is attached to its item and is not among the container's children, so it needs a
  // step of its own.
  if (GTK_IS_MENU_ITEM(root)) {
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(root))) {
      if (GtkWidget* w = find_widget(sub, match)) return w;
    }
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), match);
  // Only the list belongs to the caller; the widgets stay with their container.
  g_list_free(children);
  return found;
}

inline GtkWidget* find_in_toplevels(const std::function<bool(GtkWidget*)>& match) {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), match);
  g_list_free(tops);
  return found;
}

// A GtkDialog is a GtkWindow too, so dialogs are excluded to keep one with the same title from
// being taken for the main window.
inline GtkWindow* main_window(const char* title) {
  return GTK_WINDOW(find_in_toplevels([&](GtkWidget* w) {
    return GTK_IS_WINDOW(w) && !GTK_IS_DIALOG(w) &&
           g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0;
  }));
}

inline WebKitWebView* web_view_of(GtkWindow* win) {
  return WEBKIT_WEB_VIEW(find_widget(GTK_WIDGET(win), [](GtkWidget* c) { return WEBKIT_IS_WEB_VIEW(c); }));
}

// The page's value of `js` as text (in the page's main world), or "error: ...".
inline std::string eval(WebKitWebView* view, const std::string& js) {
  struct Answer {
    bool done = false;
    std::string text;
  } a;
  // A length of -1 means that the script ends at its terminating nul.
  webkit_web_view_evaluate_javascript(
      view, js.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* res, gpointer p) {
        auto* a = static_cast<Answer*>(p);
        GError* e = nullptr;
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), res, &e)) {
          char* s = jsc_value_to_string(v);
          a->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          // The error is set only when finish returned null, so it may be read only in this
          // branch.
          a->text = std::string("error: ") + e->message;
          g_error_free(e);
        }
        a->done = true;
      },
      &a);
  spin_gtk_until([&] { return a.done; });
  return a.text;
}

}  // namespace tarvelin::testing
