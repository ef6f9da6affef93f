#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logger/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/app_web_view.hpp"
#include "shell/bridge_hub.hpp"
#include "shell/file_drop.hpp"
#include "shell/gtk_file_drop.hpp"
#include "shell/gtk_open_dialog.hpp"
#include "shell/opener.hpp"
#include "shell/page_message.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/plugin_host.hpp"
#include "shell/rig_server.hpp"
#include "shell/window_events.hpp"
#include "shell/window_state.hpp"

namespace tarvelin {

struct GtkShell::Impl {
  int& argc;
  char**& argv;
  Result<AppPaths> paths;
  std::thread::id main_thread;
  ShellContext context = default_shell_context();
  std::optional<std::filesystem::path> state_file;
  std::optional<std::string> setup_error;

  WindowConfig window_config;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  WindowState geometry;  // last normal (not maximised) geometry, saved when the loop ends
  bool page_loaded = false;
  std::vector<std::string> pending_scripts;  // messages that arrived before the page was ready
  std::function<void(std::string)> on_menu_item;

  Shell* self = nullptr;
  bridge::BridgeHub hub;
  std::shared_ptr<bridge::PluginCommands> plugins;
  // The window's page as a peer; a new page gets a new peer, so a page never sees another's answers.
  std::shared_ptr<bridge::PeerId> window_peer = std::make_shared<bridge::PeerId>(0);
  bool peer_used = false;  // a page has been committed on the current peer
  AppWebViewHooks view_hooks;
  AssetServer assets;
  DropTracker drops{[this](std::string_view name, const std::string& payload) {
    if (auto r = hub.broadcast_event(name, payload); !r.ok()) {
      TLOG_ERROR("app_lib::shell", "{}", r.error().full_text());
    }
  }};
  std::optional<std::uint16_t> rig_port;
  std::unique_ptr<RigServer> rig;
  // Jobs posted for this shell check it is still there when they run.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  std::string screenshot_path;
  std::string screenshot_page;  // a page of the app's scheme to start on instead, for a screenshot of it
  bool startup_trace = false;   // measuring only: print when the window maps and the frame is painted
  bool mapped_reported = false;
  bool paint_probed = false;
  // Measuring only: wall-clock milliseconds of the view's draws, and the page's paint whose draw is awaited.
  std::vector<double> view_draws;
  std::optional<double> on_screen_after;
  bool on_screen_reported = false;
  bool asset_traced = false;
  bool screenshot_scheduled = false;
  bool screenshot_failed = false;

  Impl(int& c, char**& v) : argc(c), argv(v), paths(AppPaths::from_environment()) {}
  ~Impl() {
    rig.reset();
    if (!window) return;
    // The signal handlers point here; cut them before the window goes.
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_signal_handlers_disconnect_by_data(view, &drops);
      g_object_set_data(G_OBJECT(view), "tarvelin-hooks", nullptr);
    }
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
};

namespace {

using Job = std::function<void()>;

void post(Job job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<Job*>(p))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "main-thread job failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer p) { delete static_cast<Job*>(p); });
}

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
      return GTK_MESSAGE_ERROR;
    case DialogKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

const char* editing_command(MenuItem::Kind kind) {
  switch (kind) {
    case MenuItem::Kind::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case MenuItem::Kind::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case MenuItem::Kind::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuItem::Kind::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case MenuItem::Kind::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuItem::Kind::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    default:
      return nullptr;
  }
}

void run_script(GtkShell::Impl& s, const std::string& script) {
  if (!s.view) return;
  if (!s.page_loaded) {
    s.pending_scripts.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Sends each message of the current window peer to its page, in order, on the main thread.
void add_window_peer(GtkShell::Impl& s) {
  std::weak_ptr<int> alive = s.alive;
  auto peer = std::make_shared<bridge::PeerId>(0);
  *peer =
      s.hub.add_peer(bridge::PeerOrigin{s.window_config.label, true}, [&s, alive, peer](std::string text) {
        post([&s, alive, peer, script = page_message_script(text)] {
          if (alive.expired() || *s.window_peer != *peer) return;
          run_script(s, script);
        });
      });
  s.window_peer = peer;
  s.peer_used = false;
}

void replace_window_peer(GtkShell::Impl& s) {
  const bridge::PeerId old = *s.window_peer;
  s.hub.remove_peer(old);
  if (s.plugins) s.plugins->forget_peer(old);
  s.pending_scripts.clear();
  add_window_peer(s);
}

void trace_startup(const char* what) {
  std::printf("startup: %s\n", what);
  std::fflush(stdout);
}

// A step that happened earlier than it is printed: at `wall_ms`, milliseconds since the epoch.
void trace_startup_at(const char* what, double wall_ms) {
  std::printf("startup: %s at %.0f\n", what, wall_ms);
  std::fflush(stdout);
}

void report_on_screen(GtkShell::Impl& s, double draw_ms) {
  s.on_screen_reported = true;
  s.view_draws.clear();
  trace_startup_at("frame on screen", draw_ms);
}

// Measuring only: the window shows what the page painted when it draws the view next.
gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  if (s.on_screen_reported) return FALSE;
  const double now = static_cast<double>(g_get_real_time()) / 1000.0;
  if (s.on_screen_after) {
    if (now >= *s.on_screen_after) report_on_screen(s, now);
  } else if (s.view_draws.size() < 1024) {
    s.view_draws.push_back(now);
  }
  return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  if (s.startup_trace && !s.mapped_reported) {
    s.mapped_reported = true;
    trace_startup("window mapped");
  }
  return FALSE;
}

void take_screenshot(GtkShell::Impl& s) {
  GdkWindow* w = s.window ? gtk_widget_get_window(s.window) : nullptr;
  GdkPixbuf* shot =
      w ? gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w)) : nullptr;
  GError* err = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, s.screenshot_path.c_str(), "png", &err, nullptr)) {
    std::fprintf(stderr, "screenshot failed: %s\n", err ? err->message : "no window contents");
    s.screenshot_failed = true;
  }
  if (!s.screenshot_failed) {
    const char* uri = s.view ? webkit_web_view_get_uri(s.view) : nullptr;
    std::printf("Screenshot of %s saved\n", uri ? uri : "(no page)");
    std::fflush(stdout);
  }
  if (err) g_error_free(err);
  if (shot) g_object_unref(shot);
  gtk_main_quit();
}

// Page script that waits, an animation frame at a time, until an element matching `selector` is shown;
// `frame()` stays defined for what follows.
std::string until_shown(const char* selector) {
  return std::string(
             "const frame = () => new Promise(r => requestAnimationFrame(r));"
             "const drawn = () => [...document.querySelectorAll('") +
         selector +
         "')].some(e => e.getClientRects().length > 0);"
         "for (let i = 0; i < 2000 && !drawn(); i++) await frame();";
}

// Measuring only: "frame outline painted" once the outline the document draws before its script has run
// (or the frame itself) is shown, and "frame painted" once the frame's page is (the one the document
// draws before its script has run, or the script's); each two animation frames later, so it is on screen.
void probe_first_paint(GtkShell::Impl& s) {
  if (!s.startup_trace || s.paint_probed) return;
  s.paint_probed = true;
  webkit_web_view_call_async_javascript_function(
      s.view,
      (until_shown(".first-frame, .main-content") + "await frame(); await frame(); return true;").c_str(), -1,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer) { trace_startup("frame outline painted"); }, nullptr);
  webkit_web_view_call_async_javascript_function(
      s.view, (until_shown(".main-content") + "await frame(); await frame(); return true;").c_str(), -1,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer) { trace_startup("frame painted"); }, nullptr);
  // "frame on screen": the window's first draw of the view after the page's first contentful paint, read
  // once the frame's page is shown. The outline has no text, so that paint is the first of a frame with its
  // page. Animation frames can wait long behind the page's scripts after that paint; the draw does not.
  webkit_web_view_call_async_javascript_function(
      s.view,
      (until_shown(".main-content") + "const paint = await new Promise(resolve => {"
                                      "  setTimeout(() => resolve(null), 10000);"
                                      "  new PerformanceObserver(list => {"
                                      "    const entry = list.getEntriesByName('first-contentful-paint')[0];"
                                      "    if (entry) resolve(entry);"
                                      "  }).observe({ type: 'paint', buffered: true });"
                                      "});"
                                      "return paint ? performance.timeOrigin + paint.startTime : null;")
          .c_str(),
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        auto& s = *static_cast<GtkShell::Impl*>(p);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value && jsc_value_is_number(value)) {
          const double painted = jsc_value_to_double(value);
          const auto drawn = std::find_if(s.view_draws.begin(), s.view_draws.end(),
                                          [painted](double draw) { return draw >= painted; });
          if (drawn != s.view_draws.end()) {
            report_on_screen(s, *drawn);
          } else {
            s.on_screen_after = painted;
          }
        }
        if (value) g_object_unref(value);
      },
      &s);
}

// Waits for the page of the frame the script draws (not one the document drew before its script ran) and
// for its enter animations to end (at most 5 s: a loaded machine stretches them), then two animation
// frames so it has been painted, then a settle for the page's colour scheme.
void schedule_screenshot(GtkShell::Impl& s) {
  if (s.screenshot_path.empty() || s.screenshot_scheduled) return;
  s.screenshot_scheduled = true;
  webkit_web_view_call_async_javascript_function(
      s.view,
      "const settled = () => {"
      "  const page = document.querySelector('#root > .baseBody .main-content');"
      "  if (!page) return false;"
      "  for (let e = page; e; e = e.parentElement)"
      "    if (parseFloat(getComputedStyle(e).opacity) < 1) return false;"
      "  return !document.getAnimations().some(a => a.playState === 'running');"
      "};"
      "for (let i = 0; i < 100 && !settled(); i++) await new Promise(r => setTimeout(r, 50));"
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer p) {
        if (static_cast<GtkShell::Impl*>(p)->startup_trace) trace_startup("frame settled");
        g_timeout_add(
            1000,
            [](gpointer q) -> gboolean {
              take_screenshot(*static_cast<GtkShell::Impl*>(q));
              return G_SOURCE_REMOVE;
            },
            p);
      },
      &s);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  if (event == WEBKIT_LOAD_COMMITTED) {
    if (s.startup_trace) trace_startup("page committed");
    probe_first_paint(s);
    // Only now is the old page gone: a navigation that is refused later leaves it showing and served.
    s.page_loaded = false;
    // Messages queued before the first page are kept for it (start-up events); a later page starts afresh.
    if (s.peer_used) replace_window_peer(s);
    s.peer_used = true;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  s.page_loaded = true;
  if (s.startup_trace) trace_startup("page loaded");
  auto scripts = std::move(s.pending_scripts);
  s.pending_scripts.clear();
  for (const auto& script : scripts) run_script(s, script);
  schedule_screenshot(s);
}

// A crashed page cannot answer anything, the close request included: forget its peer and load it afresh.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  TLOG_ERROR("app_lib::shell", "the page's web process ended ({}); reloading the page",
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  s.page_loaded = false;
  replace_window_peer(s);
  webkit_web_view_reload(view);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  GdkWindow* gw = gtk_widget_get_window(widget);
  const bool maximized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED);
  if (!maximized) {
    int x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &s.geometry.width, &s.geometry.height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    s.geometry.x = x;
    s.geometry.y = y;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  static_cast<GtkShell::Impl*>(p)->geometry.maximized =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// While a page handles closing, the close button asks it instead of closing.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  if (!s.plugins || !s.plugins->close_intercepted()) return FALSE;
  if (auto r = s.hub.broadcast_event(kCloseRequestedEvent, "null"); !r.ok()) {
    TLOG_ERROR("app_lib::shell", "{}", r.error().full_text());
    return FALSE;
  }
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto& s = *static_cast<GtkShell::Impl*>(p);
  s.window = nullptr;
  s.box = nullptr;
  s.view = nullptr;
  s.menubar = nullptr;
  gtk_main_quit();
}

// A saved position counts only while some monitor still shows it.
bool position_on_screen(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
  }
  return false;
}

void apply_geometry(GtkShell::Impl& s) {
  const WindowConfig& c = s.window_config;
  GtkWindow* win = GTK_WINDOW(s.window);
  const int min_width = static_cast<int>(c.min_width);
  const int min_height = static_cast<int>(c.min_height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);

  std::optional<WindowState> saved;
  if (s.state_file) saved = read_window_state(*s.state_file, c.label);
  const int width = saved ? std::max(saved->width, min_width) : static_cast<int>(c.width);
  const int height = saved ? std::max(saved->height, min_height) : static_cast<int>(c.height);
  gtk_window_set_default_size(win, width, height);
  s.geometry.width = width;
  s.geometry.height = height;
  if (saved && saved->x && position_on_screen(*saved->x, *saved->y)) {
    gtk_window_move(win, *saved->x, *saved->y);
    s.geometry.x = saved->x;
    s.geometry.y = saved->y;
  } else if (c.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (saved && saved->maximized) {
    gtk_window_maximize(win);
    s.geometry.maximized = true;
  }
}

void open_external(GtkShell::Impl& s, const std::string& uri);

std::string start_url(const WindowConfig& c) {
  std::string page = c.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  return "tarvelin-app://localhost/" + page;
}

void build_window(GtkShell::Impl& s) {
  if (!s.context.configuration.windows.empty()) s.window_config = s.context.configuration.windows.front();
  if (!s.assets) s.assets = context_asset_server(s.context);
  s.view_hooks.assets = s.assets;
  if (s.startup_trace) {
    s.view_hooks.assets = [&s](std::string_view path) {
      if (!s.asset_traced) {
        s.asset_traced = true;
        trace_startup("first asset requested");
      }
      return s.assets(path);
    };
  }
  s.view_hooks.on_message = [&s](std::string text) { s.hub.receive(*s.window_peer, text); };
  s.view_hooks.open_external = [&s](const std::string& uri) { open_external(s, uri); };
  add_window_peer(s);
  // The view first and its page asked for at once: the web process starts while the window is built.
  std::optional<AppPaths> paths;
  if (s.paths.ok()) paths = *s.paths;
  s.view = create_app_web_view(paths, &s.view_hooks);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);
  if (s.startup_trace) g_signal_connect_after(s.view, "draw", G_CALLBACK(on_view_drawn), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
  // A screenshot shows the pages as a returning user sees them: past the first start's disclaimer.
  if (!s.screenshot_path.empty()) {
    WebKitUserScript* accepted = webkit_user_script_new(
        "try { localStorage.setItem('disclaimerAccepted', 'true'); } catch (e) {}",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(s.view), accepted);
    webkit_user_script_unref(accepted);
  }
  WindowConfig start = s.window_config;
  if (!s.screenshot_path.empty() && !s.screenshot_page.empty()) start.url = s.screenshot_page;
  webkit_web_view_load_uri(s.view, start_url(start).c_str());

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), s.window_config.title.c_str());
  apply_geometry(s);
  s.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(s.window), s.box);
  gtk_box_pack_end(GTK_BOX(s.box), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  if (s.window_config.drag_drop_enabled) track_file_drops(GTK_WIDGET(s.view), &s.drops);

  g_signal_connect(s.window, "configure-event", G_CALLBACK(on_configure), &s);
  g_signal_connect(s.window, "map-event", G_CALLBACK(on_map_event), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), &s);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_destroy), &s);
}

std::string webkit_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// Starts the test rig once the loop's context exists; false (reported) when it cannot listen.
bool start_rig(GtkShell::Impl& s) {
  if (!s.rig_port) return true;
  auto rig = RigServer::start(s.hub, s.assets, *s.rig_port, [&s](bridge::PeerId peer) {
    if (s.plugins) s.plugins->forget_peer(peer);
  });
  if (!rig.ok()) {
    std::fprintf(stderr, "%s\n", rig.error().full_text().c_str());
    return false;
  }
  s.rig = std::move(*rig);
  std::printf("Bridge listening on %s\n", s.rig->url().c_str());
  std::fflush(stdout);
  return true;
}

void save_geometry(const GtkShell::Impl& s) {
  if (!s.state_file || s.geometry.width <= 0) return;
  if (auto r = write_window_state(*s.state_file, s.window_config.label, s.geometry); !r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().full_text().c_str());
  }
}

struct MenuAction {
  GtkShell::Impl* shell;
  MenuItem item;
};

void on_menu_activate(GtkMenuItem*, gpointer p) {
  auto* a = static_cast<MenuAction*>(p);
  auto& s = *a->shell;
  if (a->item.kind == MenuItem::Kind::Custom) {
    if (s.on_menu_item) s.on_menu_item(a->item.id);
  } else if (a->item.kind == MenuItem::Kind::Quit) {
    gtk_main_quit();
  } else if (auto cmd = editing_command(a->item.kind); cmd && s.view) {
    webkit_web_view_execute_editing_command(s.view, cmd);
  }
}

void install_menu(GtkShell::Impl& s, const std::vector<Submenu>& menu) {
  if (!s.box) return;
  if (s.menubar) gtk_widget_destroy(s.menubar);
  s.menubar = gtk_menu_bar_new();
  for (const auto& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const auto& item : sub.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect_data(
          mi, "activate", G_CALLBACK(on_menu_activate), new MenuAction{&s, item},
          [](gpointer p, GClosure*) { delete static_cast<MenuAction*>(p); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(items), mi);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(s.menubar), top);
  }
  gtk_box_pack_start(GTK_BOX(s.box), s.menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(s.box), s.menubar, 0);
  gtk_widget_show_all(s.menubar);
}

// Addresses a page could not show: web and mail links go to the system's handler, anything else is dropped.
void open_external(GtkShell::Impl& s, const std::string& uri) {
  if (!external_link_allowed(uri)) {
    TLOG_WARN("app_lib::shell", "navigation to {} blocked", lossy_utf8(uri));
    return;
  }
  if (auto r = s.self->open_url(uri); !r.ok()) {
    TLOG_WARN("app_lib::shell", "cannot open {}: {}", lossy_utf8(uri), r.error().plain_text());
  }
}

}  // namespace

GtkShell::GtkShell(int& argc, char**& argv) : impl_(std::make_unique<Impl>(argc, argv)) {
  impl_->main_thread = std::this_thread::get_id();
  impl_->self = this;
  if (const char* shot = std::getenv("TARVELIN_SCREENSHOT"); shot && *shot) impl_->screenshot_path = shot;
  if (const char* page = std::getenv("TARVELIN_SCREENSHOT_PAGE"); page && *page)
    impl_->screenshot_page = page;
  if (const char* trace = std::getenv("TARVELIN_STARTUP_TRACE"); trace && *trace) impl_->startup_trace = true;
  if (impl_->startup_trace) trace_startup("shell created");
}

GtkShell::~GtkShell() = default;

Result<AppPaths> GtkShell::paths() const { return impl_->paths; }

int GtkShell::run(std::function<Result<void>()> setup) {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  if (s.startup_trace) trace_startup("shell run");
  if (!gtk_init_check(&s.argc, &s.argv)) {
    std::fputs("error while running tarvelin application: cannot open the display\n", stderr);
    return 1;
  }
  if (s.startup_trace) trace_startup("gtk ready");
  s.plugins = bridge::PluginCommands::create(bridge::context_plugin_host(*this, s.context, webkit_version()));
  s.hub.set_plugin_router(s.plugins->router());
  build_window(s);
  if (s.startup_trace) trace_startup("window built");
  if (!start_rig(s)) return 1;
  post([&s, setup = std::move(setup)] {
    auto r = setup();
    if (!r.ok()) {
      s.setup_error = "Failed to setup app: " + r.error().plain_text();
      gtk_main_quit();
      return;
    }
    if (s.startup_trace) trace_startup("setup done");
    if (s.window) gtk_widget_show_all(s.window);
  });
  gtk_main();
  if (s.setup_error) {
    std::fprintf(stderr, "%s\n", s.setup_error->c_str());
    return 1;
  }
  save_geometry(s);
  return s.screenshot_failed ? 1 : 0;
}

void GtkShell::quit() {
  post([] { gtk_main_quit(); });
}

void GtkShell::post_to_main(std::function<void()> job) { post(std::move(job)); }

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

Result<void> GtkShell::deliver_event(const std::string& name, const std::string& payload_json) {
  return impl_->hub.broadcast_event(name, payload_json);
}

Result<void> GtkShell::deliver_channel(std::uint32_t id, const std::string& message_json) {
  return impl_->hub.send_channel(id, message_json);
}

Result<void> GtkShell::set_menu(const std::vector<Submenu>& menu, std::function<void(std::string)> on_item) {
  post([this, menu, on_item = std::move(on_item)]() mutable {
    impl_->on_menu_item = std::move(on_item);
    install_menu(*impl_, menu);
  });
  return {};
}

void GtkShell::show_message_dialog(const std::string& title, const std::string& message, DialogKind kind) {
  post([title, message, kind] {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(kind), GTK_BUTTONS_OK,
                                          "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    g_signal_connect_swapped(d, "response", G_CALLBACK(gtk_widget_destroy), d);
    gtk_widget_show(d);
  });
}

void GtkShell::show_open_dialog(const OpenDialogOptions& options, OpenDialogDone done) {
  std::weak_ptr<int> alive = impl_->alive;
  post([this, alive, options, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    run_open_dialog(impl_->window ? GTK_WINDOW(impl_->window) : nullptr, options, std::move(done));
  });
}

Result<void> GtkShell::open_url(const std::string& url) {
  auto uri = opener_uri(url);
  if (!uri.ok()) return std::move(uri).error();
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no handler";
    if (err) g_error_free(err);
    return CoreError::library(text);
  }
  return {};
}

void GtkShell::focus_window(const std::string& label) {
  post([this, label] {
    if (impl_->window && label == impl_->window_config.label) gtk_window_present(GTK_WINDOW(impl_->window));
  });
}

void GtkShell::set_context(ShellContext context) { impl_->context = std::move(context); }

void GtkShell::set_invoke_handler(InvokeHandler handler) {
  impl_->hub.set_invoke_handler(std::move(handler));
}

void GtkShell::set_asset_server(AssetServer assets) { impl_->assets = std::move(assets); }

void GtkShell::enable_bridge_rig(std::uint16_t port) { impl_->rig_port = port; }

Result<void> GtkShell::keep_window_state(const std::filesystem::path& file) {
  impl_->state_file = file;
  return {};
}

}  // namespace tarvelin
