#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace tarvelin {
namespace {

// Run only by screenshot_test.sh, after the program saved a screenshot of its window under Xvfb;
// TARVELIN_SCREENSHOT_CHECK names the file.
TEST(GtkWindowScreenshot, DISABLED_ShowsThePageAtTheWindowSize) {
  const char* path = std::getenv("TARVELIN_SCREENSHOT_CHECK");
  ASSERT_NE(path, nullptr) << "TARVELIN_SCREENSHOT_CHECK is not set";
  GError* err = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(path, &err);
  ASSERT_NE(shot, nullptr) << (err ? err->message : "unreadable");
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 1280);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 720);

  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  std::set<unsigned> colours;
  bool light = false;  // the page's text is near white on a dark background
  for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 2) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
      const guchar* p = px + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      light = light || (p[0] > 220 && p[1] > 220 && p[2] > 220);
    }
  }
  EXPECT_GT(colours.size(), 1u) << "the window is a single colour";
  EXPECT_TRUE(light) << "no text on the page";
  g_object_unref(shot);
}

}  // namespace
}  // namespace tarvelin
