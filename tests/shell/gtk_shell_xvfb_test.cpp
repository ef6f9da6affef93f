// Run only under a virtual X server (see cmake/tests-extra.cmake); disabled in the headless run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/helpers_temp_dir.hpp"
#include "gtk_test_util.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/window_state.hpp"

namespace tarvelin {
namespace {

using testing::eval;
using testing::find_in_toplevels;
using testing::find_widget;
using testing::main_window;

// Gives up with false after 20 s, so a step that depends on the condition has to check the result.
bool spin_until(const std::function<bool()>& done) { return testing::spin_gtk_until(done); }

// Entries inside closed submenus are found too, because the search follows each menu item into its
// submenu. Labels must match exactly, the first match wins, and null means no such entry.
GtkWidget* menu_item(const char* label) {
  return find_in_toplevels([&](GtkWidget* w) {
    return GTK_IS_MENU_ITEM(w) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), label) == 0;
  });
}

// Every test gets its own temporary directory and keeps the window state file in it, so geometry
// saved by one test cannot decide the window size in another.
class GtkShellUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before a shell is built, so a value inherited from the environment cannot influence
    // the run.
    unsetenv("TARVELIN_SCREENSHOT");
    state_file_ = root_ / ".window-state.json";
  }

  // Runs a shell whose set-up posts `body` to the main thread. The loop ends after the body, or, when
  // `body_ends_loop`, by the body itself; a guard ends it after 60 s in any case.
  int run_shell(const std::string& title, const std::function<void(GtkShell&)>& body,
                bool body_ends_loop = false) {
    int argc = 0;
    char** argv = nullptr;
    GtkShell shell(argc, argv);
    ShellContext ctx = default_shell_context();
    // The title is also the key by which main_window() finds this window among the toplevels.
    ctx.configuration.windows[0].title = title;
    shell.set_context(ctx);
    EXPECT_TRUE(shell.keep_window_state(state_file_).ok());
    // Lives on this stack frame while the timeout holds a raw pointer to it, so the timeout must
    // be gone before run_shell returns.
    struct Guard {
      guint id = 0;
      bool fired = false;
    } guard;
    // The lambdas capture by reference, which holds because run() blocks until the loop has ended.
    // The body is posted instead of called, so set-up can return success before the test steps
    // depend on it.
    const int status = shell.run([&]() -> Result<void> {
      shell.post_to_main([&] {
        body(shell);
        if (!body_ends_loop) gtk_main_quit();
      });
      guard.id = g_timeout_add_seconds(
          60,
          [](gpointer p) -> gboolean {
            static_cast<Guard*>(p)->fired = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          &guard);
      return {};
    });
    EXPECT_FALSE(guard.fired) << "the loop did not end by itself";
    // A guard that fired has already removed its source by returning G_SOURCE_REMOVE; removing the
    // same id again would make GLib complain.
    if (!guard.fired) g_source_remove(guard.id);
    return status;
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so tmp_ must stay declared above it.
  std::filesystem::path root_ = tmp_.path();
  std::filesystem::path state_file_;
};

// Takes one shell through a whole session: menu, window placement, page events, menu choice,
// message dialog and quitting. The steps build on each other, and the saved geometry can be read
// only after the run is over.
TEST_F(GtkShellUnderXvfb, DISABLED_WindowPageMenuEventsAndDialogs) {
  std::string chosen;
  // Starts as false and is set in the worker thread, so the check after the run also proves that
  // the thread ran.
  bool off_main_thread = false;
  const int status = run_shell(
      "Shell test",
      [&](GtkShell& shell) {
        // A failed ASSERT in this lambda leaves only the lambda, not the test. The quit entry at
        // its end is then not activated, and the 60 s guard ends the loop.
        ASSERT_TRUE(shell.is_main_thread());
        // Only the custom entry carries an id for the callback; the copy and quit entries are
        // given by kind alone.
        ASSERT_TRUE(
            shell
                .set_menu({Submenu{"帮助", {MenuItem{MenuItem::Kind::Custom, "about", "关于 Tarvelin"}}},
                           Submenu{"编辑",
                                   {MenuItem{MenuItem::Kind::Copy, "", "复制"},
                                    MenuItem{MenuItem::Kind::Quit, "", "退出 Tarvelin"}}}},
                          [&](std::string id) { chosen = id; })
                .ok());
        GtkWindow* win = nullptr;
        // The condition also assigns win, so each turn looks the window up again until it exists
        // and is mapped. Size and position are read only after that.
        ASSERT_TRUE(spin_until(
            [&] { return (win = main_window("Shell test")) && gtk_widget_get_mapped(GTK_WIDGET(win)); }));
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(win, &w, &h);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 720);
        GdkRectangle screen;
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
        // The window must be centred on the first monitor: at 1920 x 1080 that means x = (1920 -
        // 1280) / 2 = 320 and y = (1080 - 720) / 2 = 180. The position is polled because an X
        // window is moved asynchronously.
        ASSERT_TRUE(spin_until([&] {
          gtk_window_get_position(win, &x, &y);
          return x == (screen.width - 1280) / 2 && y == (screen.height - 720) / 2;
        })) << x
            << "," << y;

        auto* view =
            WEBKIT_WEB_VIEW(find_widget(GTK_WIDGET(win), [](GtkWidget* c) { return WEBKIT_IS_WEB_VIEW(c); }));
        ASSERT_NE(view, nullptr);
        // The listener below belongs to the current document, so it may be installed only once the
        // real page is there; loading a page afterwards would discard it together with window.got.
        ASSERT_TRUE(spin_until([&] { return eval(view, "document.title") == "Tarvelin"; }));
        eval(view,
             "window.got = []; window.addEventListener('tarvelin:message', e => "
             "window.got.push(JSON.parse(e.detail)));"
             " 1");

        // The events come from a second thread while join() blocks the main one. deliver_event
        // must therefore return without waiting for the main loop, or both threads would hang
        // here.
        std::thread([&] {
          off_main_thread = !shell.is_main_thread();
          EXPECT_TRUE(shell.deliver_event("open_file", R"({"path":"/a/b.rpk","file_type":"quickapp"})").ok());
          EXPECT_TRUE(shell.deliver_event("device-connected", "null").ok());
          // The payload must be JSON. This one is a script call, so it is refused, and the
          // expected list below has no third entry.
          EXPECT_FALSE(shell.deliver_event("x", "alert(1)").ok());
        }).join();
        const std::string expected =
            R"([{"kind":"event","name":"open_file","payload":{"path":"/a/b.rpk","file_type":"quickapp"}},)"
            R"({"kind":"event","name":"device-connected","payload":null}])";
        std::string got;
        // Comparing the whole array as text checks order as well as content. The events arrive
        // only while the loop turns, hence the polling.
        EXPECT_TRUE(spin_until([&] { return (got = eval(view, "JSON.stringify(window.got)")) == expected; }))
            << got;

        ASSERT_NE(menu_item("关于 Tarvelin"), nullptr);
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("关于 Tarvelin")));
        EXPECT_EQ(chosen, "about");

        // The call has to return while the dialog is still open, since the following steps inspect
        // the dialog and answer it.
        shell.show_message_dialog("插件仓库初始化失败", "store offline", DialogKind::Warning);
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(spin_until([&] {
          dialog = find_in_toplevels([](GtkWidget* c) { return GTK_IS_MESSAGE_DIALOG(c); });
          return dialog && gtk_widget_get_visible(dialog);
        }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "插件仓库初始化失败");
        GtkMessageType type;
        // g_object_get hands out a fresh copy of a string property, which the caller frees.
        gchar* secondary = nullptr;
        g_object_get(dialog, "message-type", &type, "secondary-text", &secondary, nullptr);
        EXPECT_EQ(type, GTK_MESSAGE_WARNING);
        EXPECT_STREQ(secondary, "store offline");
        g_free(secondary);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        // Hidden windows are still listed as toplevels, so finding none means that the dialog was
        // destroyed, not merely hidden.
        EXPECT_TRUE(spin_until([] {
          return find_in_toplevels([](GtkWidget* c) { return GTK_IS_MESSAGE_DIALOG(c); }) == nullptr;
        }));

        // This is what ends the loop; run_shell adds no gtk_main_quit of its own when
        // body_ends_loop is set.
        gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("退出 Tarvelin")));
      },
      /*body_ends_loop=*/true);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(off_main_thread);
  auto saved = read_window_state(state_file_, "main");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 1280);
  EXPECT_EQ(saved->height, 720);
}

TEST_F(GtkShellUnderXvfb, DISABLED_SavedGeometryIsRestored) {
  // The order is width, height, x, y. The file must exist before run_shell hands its path to
  // keep_window_state.
  ASSERT_TRUE(write_window_state(state_file_, "main", WindowState{900, 600, 40, 50, false}).ok());
  int w = 0, h = 0, x = 0, y = 0;
  const int status = run_shell(
      "Restored",
      [&](GtkShell& shell) {
        GtkWindow* win = nullptr;
        // EXPECT instead of ASSERT, so that quit() below is reached even if the window does not
        // appear.
        EXPECT_TRUE(spin_until(
            [&] { return (win = main_window("Restored")) && gtk_widget_get_mapped(GTK_WIDGET(win)); }));
        if (win) {
          // The result is ignored on purpose: x and y keep the last position seen, and the checks
          // after the run report it.
          spin_until([&] {
            gtk_window_get_position(win, &x, &y);
            return x == 40 && y == 50;
          });
          gtk_window_get_size(win, &w, &h);
        }
        shell.quit();
      },
      /*body_ends_loop=*/true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 50);
}

// Calls run() directly because run_shell's set-up succeeds, and here the set-up itself has to
// fail.
TEST_F(GtkShellUnderXvfb, DISABLED_FailedSetupEndsTheRunWithoutShowingTheWindow) {
  int argc = 0;
  char** argv = nullptr;
  GtkShell shell(argc, argv);
  ShellContext ctx = default_shell_context();
  ctx.configuration.windows[0].title = "Never shown";
  shell.set_context(ctx);
  ::testing::internal::CaptureStderr();
  // A failed set-up becomes exit status 1 and one line on stderr, made of a fixed prefix and the
  // error's own text.
  const int status =
      shell.run([] { return Result<void>(CoreError::message("error encountered during setup hook: x")); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: x\n");
  // The window was created but not shown, and the toplevel list includes such windows, so it can
  // still be found and its visibility checked.
  GtkWindow* win = main_window("Never shown");
  ASSERT_NE(win, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win)));
}

}  // namespace
}  // namespace tarvelin
