/*
 * Checks turning, border cutting and speck removal on small drawn pages whose correct result can
 * be worked out by hand. Most tests repeat the same page in black and white, gray and colour,
 * because the outcome should not depend on the pixel format. Coordinates start at the top left,
 * and the right and bottom edges of a rectangle lie just outside it.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/scan/ImageOps.h"
#include "tests/platform/scan/TestPages.h"

using namespace scan;
using scantest::paint;

namespace {

const PixelFormat kFormats[] = {PixelFormat::BlackWhite, PixelFormat::Gray8, PixelFormat::Rgb24};

// A 7 x 4 page, black except for one white pixel at (1, 0): where the pixel lands shows the turn.
Image markerPage(PixelFormat f) {
  // Width and height differ, and so do the two resolutions, so a turn that forgets to swap either
  // pair is noticed.
  Image img(7, 4, f, 200, 100);
  img.fill(rgb(0, 0, 0));
  img.setPixel(1, 0, rgb(255, 255, 255));
  return img;
}

}  // namespace

TEST(RotateImage, QuarterTurnsMoveThePixelClockwise) {
  struct Case {
    double angle;
    int width, height, markerX, markerY;
    double xDpi, yDpi;
  };
  // A quarter turn clockwise moves (x, y) to (height - 1 - y, x), so the marker at (1, 0) on the 7
  // x 4 page lands at (3, 1). Angles wrap around: -90 equals 270 and 450 equals 90.
  const Case cases[] = {
      {90, 4, 7, 3, 1, 100, 200}, {180, 7, 4, 5, 3, 200, 100}, {270, 4, 7, 0, 5, 100, 200},
      {-90, 4, 7, 0, 5, 100, 200}, {450, 4, 7, 3, 1, 100, 200}, {0, 7, 4, 1, 0, 200, 100},
  };
  for (PixelFormat f : kFormats)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " angle " << c.angle);
      const Image out = rotateImage(markerPage(f), c.angle, 0);
      ASSERT_EQ(out.width(), c.width);
      ASSERT_EQ(out.height(), c.height);
      EXPECT_EQ(out.xDpi(), c.xDpi);
      EXPECT_EQ(out.yDpi(), c.yDpi);
      for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
          EXPECT_EQ(out.luminance(x, y), (x == c.markerX && y == c.markerY) ? 255 : 0) << x << "," << y;
    }
}

// Turns lose nothing at right angles, so the start page must come back exactly, even with odd
// sides.
TEST(RotateImage, FourQuarterTurnsGiveThePageBack) {
  for (PixelFormat f : kFormats) {
    const Image page = scantest::patternPage(61, 37, f);
    Image turned = page;
    for (int i = 0; i < 4; ++i) turned = rotateImage(turned, 90, 0);
    EXPECT_EQ(turned, page);
    EXPECT_EQ(rotateImage(rotateImage(page, 180, 0), 180, 0), page);
  }
}

TEST(RotateImage, FreeAngleFillsTheCornersWithTheBorderColour) {
  Image page(100, 50, PixelFormat::Rgb24, 300, 300);
  page.fill(rgb(0, 0, 255));
  const Color border = rgb(255, 0, 0);
  const Image out = rotateImage(page, 30, border);
  const double r = M_PI / 6;
  // The result is the box around the turned page, rounded up: 86.6 + 25 gives a width of 112, and
  // 50 + 43.3 below gives a height of 94.
  EXPECT_EQ(out.width(), static_cast<int>(std::ceil(100 * std::cos(r) + 50 * std::sin(r))));
  EXPECT_EQ(out.height(), static_cast<int>(std::ceil(100 * std::sin(r) + 50 * std::cos(r))));
  EXPECT_EQ(out.xDpi(), 300);
  EXPECT_EQ(out.pixel(0, 0), border);
  EXPECT_EQ(out.pixel(out.width() - 1, out.height() - 1), border);
  EXPECT_EQ(out.pixel(out.width() / 2, out.height() / 2), rgb(0, 0, 255));

  // Clockwise: the top-left corner of the page swings to the top edge of the result.
  Image marker(40, 40, PixelFormat::Gray8);
  marker.fill(0);
  paint(marker, 0, 0, 8, 8, rgb(255, 255, 255));
  const Image m = rotateImage(marker, 45, 0);
  // The search keeps the first of equally bright pixels in row order, so it finds the topmost one.
  int bestX = 0, bestY = 0, best = -1;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x)
      if (m.luminance(x, y) > best) best = m.luminance(x, y), bestX = x, bestY = y;
  EXPECT_NEAR(bestX, m.width() / 2, 4);
  EXPECT_LT(bestY, 10);

  EXPECT_THROW(rotateImage(page, NAN, 0), std::invalid_argument);
}

TEST(DetectImageBorder, CutsADarkFrameAndKeepsTheContent) {
  for (PixelFormat f : kFormats) {
    SCOPED_TRACE(int(f));
    Image page(200, 150, f, 300, 300);
    page.fill(rgb(0, 0, 0));
    paint(page, 10, 12, 185, 138, rgb(255, 255, 255));  // the paper
    paint(page, 40, 40, 120, 50, rgb(0, 0, 0));         // a line of "text"
    page.setPixel(20, 20, rgb(0, 0, 0));                // a lone speck near the edge of the paper

    // The bounds are those of the white paper, not of the text on it: 185 - 10 = 175 wide and 138
    // - 12 = 126 high. The speck must not shift them.
    EXPECT_EQ(findContentBounds(page, 5, 5), (Rect{10, 12, 185, 138}));
    const Image cut = detectImageBorder(page, 0, 5, 5);
    ASSERT_EQ(cut.width(), 175);
    ASSERT_EQ(cut.height(), 126);
    EXPECT_EQ(cut, page.crop(10, 12, 185, 138));
    // A margin of 3 widens the cut on all four sides, so 3 pixels of the dark frame stay.
    const Image kept = detectImageBorder(page, 3, 5, 5);
    EXPECT_EQ(kept, page.crop(7, 9, 188, 141));
  }
}

TEST(DetectImageBorder, LeavesAUniformPageAlone) {
  Image blank(80, 60, PixelFormat::Gray8);
  blank.fill(0);
  // With no edge between frame and paper there is nothing to cut, so the page comes back whole.
  EXPECT_EQ(detectImageBorder(blank, 0, 5, 5), blank);
  EXPECT_THROW(detectImageBorder(blank, -1, 5, 5), std::invalid_argument);
}

TEST(DespeckleImage, RemovesSmallAndIsolatedSpecksOnly) {
  for (PixelFormat f : kFormats) {
    SCOPED_TRACE(int(f));
    Image page(400, 300, f, 300, 300);
    page.fill(rgb(250, 250, 250));
    const Color ink = rgb(20, 20, 20);
    paint(page, 50, 50, 150, 60, ink);    // text line: large, stays
    paint(page, 300, 200, 301, 201, ink); // 1 pixel far away: goes
    paint(page, 250, 20, 252, 22, ink);   // 4 pixels: goes
    paint(page, 155, 52, 158, 55, ink);   // 9 pixels 5 px beside the text: stays (not isolated)
    paint(page, 300, 100, 310, 110, ink); // 100 pixels far from all: goes (isolated)
    paint(page, 60, 65, 70, 75, ink);     // 100 pixels right under the text: stays
    paint(page, 20, 200, 45, 220, ink);   // 500 pixels: too big, stays
    // Specks of up to 8 pixels go wherever they are, so the 1 and 4 pixel ones vanish. Between 8
    // and 400 pixels, nearness decides: the 9 pixel mark beside the text stays, while the 100
    // pixel block far from everything goes. The 500 pixel block is above both limits.
    const Image out = despeckleImage(page, 8, 400, 30, 25);
    auto dark = [&](int x, int y) { return out.luminance(x, y) < 128; };
    EXPECT_TRUE(dark(100, 55));
    EXPECT_FALSE(dark(300, 200));
    EXPECT_FALSE(dark(251, 21));
    EXPECT_TRUE(dark(156, 53));
    EXPECT_FALSE(dark(305, 105));
    EXPECT_TRUE(dark(65, 70));
    EXPECT_TRUE(dark(30, 210));
    if (f != PixelFormat::BlackWhite) {
      // A removed speck takes on the colour of the paper around it, not plain white.
      EXPECT_EQ(out.pixel(305, 105), page.pixel(0, 0));
    }

    // Without the isolation rule only the specks of at most level1 pixels go.
    const Image small = despeckleImage(page, 8, 0, 30, 25);
    EXPECT_TRUE(small.luminance(305, 105) < 128);
    EXPECT_FALSE(small.luminance(251, 21) < 128);
  }
}

TEST(DespeckleImage, FaintMarksBelowTheContrastStay) {
  Image page(100, 100, PixelFormat::Gray8);
  page.fill(rgb(240, 240, 240));
  page.setPixel(50, 50, rgb(225, 225, 225));  // 15 steps darker than the paper
  EXPECT_EQ(despeckleImage(page, 8, 400, 30, 25), page);
  // With the contrast limit at 10, a mark 15 steps darker counts as a speck; at 25 it doesn't.
  EXPECT_NE(despeckleImage(page, 8, 400, 30, 10), page);
  EXPECT_THROW(despeckleImage(page, -1, 400, 30, 25), std::invalid_argument);
}
