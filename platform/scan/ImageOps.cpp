/*
 * Rotates pages, cuts off their borders and removes specks. The operations leave the input
 * untouched, return a new image and share no state; rotateImage, detectImageBorder and
 * despeckleImage throw invalid_argument for unusable parameters and hand an empty image back as it
 * is. Rotation moves pixels exactly for quarter turns and resamples for other angles. Border
 * removal finds the content rectangle, widens it by a margin and crops. Despeckling marks ink
 * relative to the page's most frequent brightness, gathers touching ink into patches and paints
 * the small ones over.
 */
#include "platform/scan/ImageOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace scan {

namespace {

// The leftmost pixel is the highest bit: x = 10 is byte 1 with mask 0x20.
bool bitAt(const std::uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }
// Can only blacken a pixel. Callers must start from a white row or clear the bit themselves.
void setBit(std::uint8_t* row, int x) { row[x >> 3] |= 0x80 >> (x & 7); }

std::size_t bytesPerPixel(PixelFormat f) { return f == PixelFormat::Rgb24 ? 3 : 1; }

// Exact quarter turns: out(x', y') = in(map(x', y')).
template <typename Map>
Image quarterTurn(const Image& in, int outW, int outH, double outXDpi, double outYDpi, Map map) {
  // A new image is white, so the black-and-white branch has to set just the black bits.
  Image out(outW, outH, in.format(), outXDpi, outYDpi);
  const PixelFormat f = in.format();
  const std::size_t bpp = bytesPerPixel(f);
  for (int y = 0; y < outH; ++y) {
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < outW; ++x) {
      // The map runs from output to source, so each output pixel is filled exactly once and no
      // gaps can appear.
      const auto [sx, sy] = map(x, y);
      const std::uint8_t* src = in.row(sy);
      if (f == PixelFormat::BlackWhite) {
        if (bitAt(src, sx)) setBit(dst, x);
      } else {
        std::memcpy(dst + x * bpp, src + sx * bpp, bpp);
      }
    }
  }
  return out;
}

}  // namespace

Image rotateImage(const Image& image, double angle, Color borderColor) {
  if (!std::isfinite(angle)) throw std::invalid_argument("rotation angle is not a number");
  // fmod keeps the sign, hence the correction below: -90 becomes 270, and 450 becomes 90. The
  // exact comparisons that follow then catch the quarter turns without any resampling.
  double a = std::fmod(angle, 360.0);
  if (a < 0) a += 360.0;
  if (image.empty() || a == 0.0) return image;
  const int w = image.width();
  const int h = image.height();
  // Clockwise: the output's top-left pixel comes from the source's bottom-left one. Width and
  // height change places, and the two resolutions go with them.
  if (a == 90.0)
    return quarterTurn(image, h, w, image.yDpi(), image.xDpi(),
                       [h](int x, int y) { return std::pair{y, h - 1 - x}; });
  if (a == 180.0)
    return quarterTurn(image, w, h, image.xDpi(), image.yDpi(),
                       [w, h](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
  if (a == 270.0)
    return quarterTurn(image, h, w, image.yDpi(), image.xDpi(),
                       [w](int x, int y) { return std::pair{w - 1 - y, x}; });

  const double rad = a * M_PI / 180.0;
  const double c = std::cos(rad);
  const double s = std::sin(rad);
  // The size of the box around the turned page. A 100 by 100 page at 45 degrees needs 141.42, so
  // 142 pixels. The small subtraction stops rounding noise from adding an extra column or row.
  const int outW = std::max(1, static_cast<int>(std::ceil(std::fabs(w * c) + std::fabs(h * s) - 1e-9)));
  const int outH = std::max(1, static_cast<int>(std::ceil(std::fabs(w * s) + std::fabs(h * c) - 1e-9)));
  Image out(outW, outH, image.format(), image.xDpi(), image.yDpi());
  // Painted first because the loop skips output pixels whose source lies outside the page.
  out.fill(borderColor);
  const double cxIn = w / 2.0, cyIn = h / 2.0, cxOut = outW / 2.0, cyOut = outH / 2.0;
  const PixelFormat f = image.format();
  const int channels = f == PixelFormat::Rgb24 ? 3 : 1;
  const std::uint8_t border[3] = {redOf(borderColor), greenOf(borderColor), blueOf(borderColor)};
  const std::uint8_t borderGray = lumaOf(border[0], border[1], border[2]);
  for (int y = 0; y < outH; ++y) {
    std::uint8_t* dst = out.row(y);
    // Adding 0.5 addresses the pixel's centre, and the distance is taken from the centre of the
    // output; the source formulas subtract the 0.5 again to return to pixel indexes.
    const double dy = y + 0.5 - cyOut;
    for (int x = 0; x < outW; ++x) {
      const double dx = x + 0.5 - cxOut;
      // Turning back counter-clockwise finds where the pixel's centre came from.
      const double sx = dx * c + dy * s + cxIn - 0.5;
      const double sy = -dx * s + dy * c + cyIn - 0.5;
      // Pixel areas reach half a pixel beyond the outer centres, so the page spans -0.5 to w -
      // 0.5.
      if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) continue;
      if (f == PixelFormat::BlackWhite) {
        // Bits cannot be blended, so the nearest pixel is taken. lround turns -0.5 into -1 and w -
        // 0.5 into w, which the clamp brings back.
        const int nx = std::clamp(static_cast<int>(std::lround(sx)), 0, w - 1);
        const int ny = std::clamp(static_cast<int>(std::lround(sy)), 0, h - 1);
        // White has to be written too, since the fill may have made this pixel black.
        if (bitAt(image.row(ny), nx))
          setBit(dst, x);
        else
          dst[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
        continue;
      }
      // floor rather than truncation keeps the fractions from 0 up to 1 for negative positions: sx
      // = -0.3 gives x0 = -1 and fx = 0.7.
      const int x0 = static_cast<int>(std::floor(sx));
      const int y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      for (int ch = 0; ch < channels; ++ch) {
        // Samples beyond the edge take the border colour, so edges blend into the border.
        auto at = [&](int px, int py) -> double {
          if (px < 0 || py < 0 || px >= w || py >= h) return channels == 3 ? border[ch] : borderGray;
          return image.row(py)[px * channels + ch];
        };
        // Weights the four neighbours by closeness, and the weights add up to 1. With fy = 0 and
        // fx = 0.25, samples 100 and 200 give 125.
        const double v = at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) +
                         at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy;
        dst[x * channels + ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

namespace {

constexpr int kBorderTolerance = 40;       // brightness steps a border sample may differ
constexpr double kBorderShare = 0.98;      // share of samples that must match

// Whether a line of samples matches the reference brightness.
template <typename Sample>
bool lineIsBorder(int count, int step, int ref, Sample sample) {
  int total = 0, match = 0;
  for (int i = 0; i < count; i += step) {
    ++total;
    if (std::abs(static_cast<int>(sample(i)) - ref) <= kBorderTolerance) ++match;
  }
  // With 1000 samples, up to 20 may differ. A count of zero gives 0 >= 0 and so passes as border.
  return match >= kBorderShare * total;
}

template <typename Sample>
int medianOfLine(int count, int step, Sample sample) {
  // The median ignores a few dark marks on the line that would shift an average. The line needs at
  // least one sample; for an even count the upper middle value is returned.
  std::vector<int> v;
  for (int i = 0; i < count; i += step) v.push_back(sample(i));
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

Rect findContentBounds(const Image& image, int scanIntervalX, int scanIntervalY) {
  const int w = image.width(), h = image.height();
  if (image.empty()) return {};
  // The intervals thin out the samples along a line, while rows and columns are still tested one
  // by one. Values below 1 are raised so that the sampling loops advance.
  const int sx = std::max(1, scanIntervalX), sy = std::max(1, scanIntervalY);
  auto rowSample = [&](int y) { return [&image, y](int x) { return image.luminance(x, y); }; };
  auto colSample = [&](int x) { return [&image, x](int y) { return image.luminance(x, y); }; };

  Rect r{0, 0, w, h};
  // Each edge gets its own reference from its outermost line, so a page may have a dark border on
  // one side and a light one on another.
  const int refTop = medianOfLine(w, sx, rowSample(0));
  while (r.top < h && lineIsBorder(w, sx, refTop, rowSample(r.top))) ++r.top;
  if (r.top == h) return {0, 0, w, h};  // border all over: nothing to cut
  const int refBottom = medianOfLine(w, sx, rowSample(h - 1));
  while (r.bottom > r.top && lineIsBorder(w, sx, refBottom, rowSample(r.bottom - 1))) --r.bottom;
  // Columns are judged only over the rows that remain.
  auto colSampleIn = [&](int x) { return [&image, x, &r](int i) { return image.luminance(x, r.top + i); }; };
  const int rows = r.bottom - r.top;
  // The column references use the full height, while the tests cover just the rows kept above.
  const int refLeft = medianOfLine(h, sy, colSample(0));
  while (r.left < w && lineIsBorder(rows, sy, refLeft, colSampleIn(r.left))) ++r.left;
  const int refRight = medianOfLine(h, sy, colSample(w - 1));
  while (r.right > r.left && lineIsBorder(rows, sy, refRight, colSampleIn(r.right - 1))) --r.right;
  // Reached when no content is left, for instance when the bottom scan consumed the remaining
  // rows; the whole page is then returned instead of an empty rectangle.
  if (r.left >= r.right) return {0, 0, w, h};
  return r;
}

Image detectImageBorder(const Image& image, int borderSize, int scanIntervalX, int scanIntervalY) {
  if (borderSize < 0) throw std::invalid_argument("negative border size");
  if (image.empty()) return image;
  Rect r = findContentBounds(image, scanIntervalX, scanIntervalY);
  // The margin is limited to the page: content starting at 4 with a border of 10 starts at 0.
  r.left = std::max(0, r.left - borderSize);
  r.top = std::max(0, r.top - borderSize);
  r.right = std::min(image.width(), r.right + borderSize);
  r.bottom = std::min(image.height(), r.bottom + borderSize);
  if (r == Rect{0, 0, image.width(), image.height()}) return image;
  return image.crop(r.left, r.top, r.right, r.bottom);
}

Image despeckleImage(const Image& image, int level1, int level2, int radius, int level3) {
  // level1 is the largest patch removed unconditionally, level2 the largest removed when nothing
  // lies within radius, and level3 how much darker than the background ink must be.
  if (level1 < 0 || level2 < 0 || radius < 0 || level3 < 0)
    throw std::invalid_argument("negative despeckle parameter");
  if (image.empty()) return image;
  const int w = image.width(), h = image.height();
  const std::size_t n = static_cast<std::size_t>(w) * h;

  // The background is the most frequent brightness.
  std::array<std::size_t, 256> hist{};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ++hist[image.luminance(x, y)];
  // On a tie the darker brightness wins, as max_element returns the first maximum.
  const int background =
      static_cast<int>(std::max_element(hist.begin(), hist.end()) - hist.begin());
  // With a background of 250 and level3 of 50, pixels below 200 count as ink.
  const int inkBelow = background - level3;
  if (inkBelow <= 0) return image;  // nothing can be darker than a black page

  // 0 no ink, 1 ink not yet visited, 2 visited.
  std::vector<std::uint8_t> ink(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ink[static_cast<std::size_t>(y) * w + x] = image.luminance(x, y) < inkBelow;

  const int maxPatch = std::max(level1, level2);
  // With level2 no larger than level1 the isolation test could not change a decision, so its table
  // is not built.
  const bool checkIsolation = level2 > level1;
  // Summed-area table of the ink, for the "anything near it?" question.
  std::vector<std::uint32_t> sat;
  if (checkIsolation) {
    // One extra row and column of zeros lets boxes touching the top or left edge be looked up
    // without special cases.
    sat.assign(static_cast<std::size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
      std::uint32_t rowSum = 0;
      for (int x = 0; x < w; ++x) {
        // Built before the fill starts, so it counts the original ink, including patches that are
        // removed later.
        rowSum += ink[static_cast<std::size_t>(y) * w + x] ? 1 : 0;
        sat[static_cast<std::size_t>(y + 1) * (w + 1) + x + 1] = sat[static_cast<std::size_t>(y) * (w + 1) + x + 1] + rowSum;
      }
    }
  }
  auto inkIn = [&](int l, int t, int r, int b) {  // inclusive-exclusive box
    l = std::max(0, l), t = std::max(0, t), r = std::min(w, r), b = std::min(h, b);
    auto at = [&](int x, int y) { return sat[static_cast<std::size_t>(y) * (w + 1) + x]; };
    // Counts the ink in four lookups whatever the box size; the top-left part is subtracted twice
    // and so added back.
    return at(r, b) - at(l, b) - at(r, t) + at(l, t);
  };

  // Colour of the background for painting removed patches.
  double sum[3] = {0, 0, 0};
  // Averages every fourth pixel in both directions among those within 8 steps of the background.
  // With no such sample, or a page that is not colour, the background grey is used.
  std::size_t cnt = 0;
  if (image.format() == PixelFormat::Rgb24) {
    for (int y = 0; y < h; y += 4)
      for (int x = 0; x < w; x += 4)
        if (std::abs(image.luminance(x, y) - background) <= 8) {
          const Color c = image.pixel(x, y);
          sum[0] += redOf(c), sum[1] += greenOf(c), sum[2] += blueOf(c), ++cnt;
        }
  }
  const Color fillColor =
      cnt ? rgb(static_cast<std::uint8_t>(sum[0] / cnt), static_cast<std::uint8_t>(sum[1] / cnt),
                static_cast<std::uint8_t>(sum[2] / cnt))
          : rgb(background, background, background);

  Image out = image;
  std::vector<std::size_t> stack, patch;
  for (std::size_t start = 0; start < n; ++start) {
    if (ink[start] != 1) continue;
    // An explicit stack keeps large patches from exhausting the call stack. Pixels are marked 2
    // when pushed, so none is pushed twice.
    stack.assign(1, start);
    ink[start] = 2;
    patch.clear();
    std::size_t size = 0;
    int l = w, t = h, r = -1, b = -1;
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      ++size;
      const int px = static_cast<int>(p % w), py = static_cast<int>(p / w);
      // Positions are kept only up to the largest removable size, which bounds the memory spent on
      // big areas; size goes on counting.
      if (size <= static_cast<std::size_t>(maxPatch)) patch.push_back(p);
      l = std::min(l, px), r = std::max(r, px), t = std::min(t, py), b = std::max(b, py);
      // Diagonal neighbours belong to the same patch. The pixel itself is already marked 2 and is
      // passed over.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const std::size_t q = static_cast<std::size_t>(ny) * w + nx;
          if (ink[q] == 1) {
            ink[q] = 2;
            stack.push_back(q);
          }
        }
    }
    bool remove = size <= static_cast<std::size_t>(level1);
    // The box is widened by radius on each side; if its ink count equals the patch size, no other
    // ink lies near. With levels 3 and 10, a patch of 7 goes only when it is alone like this.
    if (!remove && checkIsolation && size <= static_cast<std::size_t>(level2))
      remove = inkIn(l - radius, t - radius, r + 1 + radius, b + 1 + radius) == size;
    // A removable patch is at most maxPatch pixels, so patch holds all of them. Painting goes to
    // out, leaving the source and the ink map as they were for later patches.
    if (remove)
      for (std::size_t p : patch) out.setPixel(static_cast<int>(p % w), static_cast<int>(p / w), fillColor);
  }
  return out;
}

}  // namespace scan
