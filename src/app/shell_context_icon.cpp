#include <array>
#include <cstdint>

#include "app/shell_context.hpp"

namespace tarvelin {

namespace {

constexpr int kSize = 32;
using Pixels = std::array<std::uint8_t, kSize * kSize * 4>;

// Squared distance of a pixel centre from the icon's centre, in quarter pixels.
constexpr int dist2(int x, int y) {
  const int dx = 2 * x + 1 - kSize;
  const int dy = 2 * y + 1 - kSize;
  return dx * dx + dy * dy;
}

// A round watch face on a strap: a teal disc with a light ring and two hands at ten past ten.
constexpr Pixels draw_icon() {
  Pixels px{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 0;
      const int d = dist2(x, y);
      const bool strap = x >= 11 && x <= 20 && (y <= 4 || y >= 27);
      if (strap) r = 0x2f, g = 0x3e, b = 0x46, a = 0xff;
      if (d <= 26 * 26) r = 0x1b, g = 0x8a, b = 0x8f, a = 0xff;
      if (d <= 22 * 22 && d > 18 * 18) r = 0xe8, g = 0xf4, b = 0xf4;
      const bool hour_hand = x == 15 && y >= 10 && y <= 16;
      const bool minute_hand = y == 16 && x >= 15 && x <= 22;
      if (hour_hand || minute_hand) r = 0xff, g = 0xff, b = 0xff;
      const int i = (y * kSize + x) * 4;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = a;
    }
  }
  return px;
}

constexpr Pixels kWindowIcon = draw_icon();
static_assert(kWindowIcon.size() == 4096);

}  // namespace

RgbaIcon default_window_icon() { return {kWindowIcon, kSize, kSize}; }

}  // namespace tarvelin
