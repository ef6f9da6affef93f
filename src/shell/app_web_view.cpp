#include "shell/app_web_view.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "assets/content_policy.hpp"
#include "logger/log.hpp"
#include "shell/app_scheme.hpp"
#include "shell/page_message.hpp"

namespace tarvelin {

namespace {

constexpr std::string_view kTarget = "app_lib::shell::webview";

// The value that leaves EGL's vendor library with no vendor: a file that cannot exist.
constexpr const char* kNoEglVendor = "/dev/null/none.json";
bool egl_vendors_hidden = false;

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Requests of the view reach the hooks of the view that made them.
AppWebViewHooks* hooks_of(WebKitWebView* view) {
  return view ? static_cast<AppWebViewHooks*>(g_object_get_data(G_OBJECT(view), "tarvelin-hooks")) : nullptr;
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  AppWebViewHooks* hooks = hooks_of(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!hooks || !hooks->assets || !is_app_uri(uri ? uri : "")) return finish_error(request, "not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = hooks->assets(path && *path ? path : "/");
  if (!asset.ok()) {
    TLOG_ERROR(kTarget, "{}", asset.error().full_text());
    return finish_error(request, asset.error().plain_text());
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Security-Policy", kPageContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* app_web_context(const std::optional<AppPaths>& paths) {
  static WebKitWebContext* context = [&] {
    WebKitWebsiteDataManager* data = nullptr;
    if (paths) {
      const std::string base = (paths->data_dir / "webview").string();
      const std::string cache = (paths->cache_dir / "webview").string();
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return ctx;
  }();
  return context;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* view = static_cast<WebKitWebView*>(p);
  AppWebViewHooks* hooks = hooks_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) {
    TLOG_WARN(kTarget, "bridge message from a page outside the application; dropped");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!hooks || !hooks->on_message || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  hooks->on_message(text ? text : "");
  g_free(text);
}

void open_outside(WebKitWebView* view, const char* uri) {
  AppWebViewHooks* hooks = hooks_of(view);
  if (hooks && hooks->open_external && uri) hooks->open_external(uri);
}

// Only the main frame's document must stay ours; frames may show other pages. A main-frame load is
// recognised at its response (the only point WebKitGTK tells main frame from sub-frame), and at its failure
// for addresses that never answer (mailto:, tel:, unknown schemes).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    if (uri && !is_app_uri(uri)) open_outside(view, uri);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    if (uri && is_app_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    open_outside(view, uri);
    return TRUE;
  }
  return FALSE;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!uri || is_app_uri(uri)) return FALSE;
  // Ignored at its response: already handed on.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  open_outside(view, uri);
  return TRUE;  // keep our page, show no error page
}

// The scheme the page's "prefers-color-scheme" follows: GTK's dark preference or a dark theme.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  if (settings)
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                 nullptr);
  const bool dark_theme = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  if (prefer_dark || dark_theme) return true;
  const char* forced = g_getenv("GTK_THEME");
  return forced && g_str_has_suffix(forced, ":dark");
}

}  // namespace

GlEnvironment plan_gl_environment(bool gpu, const char* gdk_gl, const char* egl_vendor_files,
                                  const char* egl_vendor_dirs) {
  if (gpu) return {};
  return {.disable_gdk_gl = gdk_gl == nullptr,
          .hide_egl_vendors = egl_vendor_files == nullptr && egl_vendor_dirs == nullptr};
}

void skip_gl_without_gpu() {
  const GlEnvironment plan = plan_gl_environment(gpu_render_node_present(), std::getenv("GDK_GL"),
                                                 std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"),
                                                 std::getenv("__EGL_VENDOR_LIBRARY_DIRS"));
  if (plan.disable_gdk_gl) ::setenv("GDK_GL", "disable", 1);
  if (plan.hide_egl_vendors) {
    ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", kNoEglVendor, 1);
    egl_vendors_hidden = true;
  }
}

void restore_gl_vendors() {
  if (!egl_vendors_hidden) return;
  egl_vendors_hidden = false;
  // Other threads run by now; unsetenv only moves entries of the environment, it frees none.
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

bool gpu_render_node_present(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

WebKitWebView* create_app_web_view(const std::optional<AppPaths>& paths, AppWebViewHooks* hooks) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string forward = bridge_forward_script();
  WebKitUserScript* script = webkit_user_script_new_for_world(
      forward.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);

  // On a GPU the page is composited by it; without one it is painted straight into the window, which
  // draws the first frames in tens of milliseconds instead of seconds.
  WebKitSettings* settings = webkit_settings_new();
  if (!gpu_render_node_present()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_web_context(paths),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);  // the view holds it
  // The engine has probed this process's display by now; its web processes start from the load on.
  restore_gl_vendors();
  g_object_set_data(G_OBJECT(view), "tarvelin-hooks", hooks);
  const std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_script_message), view, GConnectFlags(0));
  g_object_unref(content);  // the view holds it
  // The page's base colour in the system's scheme from the first frame, so the window shows no other colour
  // while the page loads.
  const GdkRGBA dark{0x1b / 255.0, 0x1a / 255.0, 0x19 / 255.0, 1.0};
  const GdkRGBA light{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, system_prefers_dark() ? &dark : &light);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  return view;
}

}  // namespace tarvelin
