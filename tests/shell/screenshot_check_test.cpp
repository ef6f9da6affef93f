#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace tarvelin {
namespace {

struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  int width = 0, height = 0, channels = 0, stride = 0;
  const guchar* px = nullptr;
  const guchar* at(int x, int y) const { return px + y * stride + x * channels; }
};

// The brand foreground of either scheme (#479ef5 dark, #0f6cbd light): the active item and the indicator.
bool brand_blue(const guchar* p) { return p[2] > 150 && p[2] > p[0] + 80 && p[2] > p[1] + 40; }

// Text or icons: far from the page's background colour, whichever scheme the system asked for.
struct Ink {
  const guchar* background;
  bool operator()(const guchar* p) const {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(p[i]) - int(background[i])));
    return d > 100;
  }
};

// Counts pixels of a kind inside [x0, x1) x [y0, y1).
template <class Pred>
int count(const Shot& s, int x0, int y0, int x1, int y1, Pred pred) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += pred(s.at(x, y)) ? 1 : 0;
  return n;
}

// Run only by screenshot_test.sh, after the program saved a screenshot of its window under Xvfb;
// TARVELIN_SCREENSHOT_CHECK names the file, TARVELIN_SCREENSHOT_LAYOUT says "wide" (1280 x 720, the rail
// on the left) or "narrow" (600 x 720, the bar at the bottom).
TEST(GtkWindowScreenshot, DISABLED_ShowsTheFrameAtTheWindowSize) {
  const char* path = std::getenv("TARVELIN_SCREENSHOT_CHECK");
  const char* layout_env = std::getenv("TARVELIN_SCREENSHOT_LAYOUT");
  ASSERT_NE(path, nullptr) << "TARVELIN_SCREENSHOT_CHECK is not set";
  const std::string layout = layout_env ? layout_env : "wide";
  GError* err = nullptr;
  Shot s;
  s.pixbuf = gdk_pixbuf_new_from_file(path, &err);
  ASSERT_NE(s.pixbuf, nullptr) << (err ? err->message : "unreadable");
  s.width = gdk_pixbuf_get_width(s.pixbuf);
  s.height = gdk_pixbuf_get_height(s.pixbuf);
  s.channels = gdk_pixbuf_get_n_channels(s.pixbuf);
  s.stride = gdk_pixbuf_get_rowstride(s.pixbuf);
  s.px = gdk_pixbuf_read_pixels(s.pixbuf);
  EXPECT_EQ(s.width, layout == "wide" ? 1280 : 600);
  EXPECT_EQ(s.height, 720);

  std::set<unsigned> colours;
  for (int y = 0; y < s.height; y += 2)
    for (int x = 0; x < s.width; x += 2)
      colours.insert(s.at(x, y)[0] << 16 | s.at(x, y)[1] << 8 | s.at(x, y)[2]);
  EXPECT_GT(colours.size(), 1u) << "the window is a single colour";

  // The window's menu bar is at the top; the page starts below it.
  const int top = 30;
  const Ink ink{s.at(s.width - 5, s.height / 2)};
  if (layout == "wide") {
    // The rail: the active item in brand blue within the left 70 px, and nowhere to the right of it.
    EXPECT_GT(count(s, 0, top, 70, s.height, brand_blue), 40) << "no active item on the rail";
    EXPECT_EQ(count(s, 70, top, s.width, s.height, brand_blue), 0) << "brand blue outside the rail";
    // The other items' icons and labels below the active one.
    EXPECT_GT(count(s, 0, top + 55, 70, top + 240, ink), 100) << "no other items on the rail";
    // The page's title at the top of the content, right of the rail, and the community home below it.
    EXPECT_GT(count(s, 80, top, s.width / 2, top + 80, ink), 100) << "no page title";
    EXPECT_GT(count(s, 80, top + 120, s.width, s.height, ink), 100) << "nothing on the start page";
  } else {
    // The bottom bar: the active item in brand blue within the bottom 56 px, none above it.
    EXPECT_GT(count(s, 0, s.height - 56, s.width, s.height, brand_blue), 40) << "no active item on the bar";
    EXPECT_EQ(count(s, 0, top, s.width, s.height - 56, brand_blue), 0) << "brand blue above the bar";
    EXPECT_GT(count(s, 0, s.height - 56, s.width, s.height, ink), 200) << "no items on the bar";
    // The title at the top, starting near the left edge (no rail beside it).
    EXPECT_GT(count(s, 0, top, 70, top + 80, ink), 20) << "no page title at the left edge";
  }
  g_object_unref(s.pixbuf);
}

}  // namespace
}  // namespace tarvelin
