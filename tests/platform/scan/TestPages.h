#pragma once
// Small synthetic pages for the image tests.

#include <string>

#include "platform/rtl/RtlString.h"
#include "platform/scan/Image.h"
#include "tests/support/TestWorkDir.h"

namespace scantest {

// A filled rectangle [l, r) x [t, b).
inline void paint(scan::Image& img, int l, int t, int r, int b, scan::Color c) {
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) img.setPixel(x, y, c);
}

// A page with a picture that tells every orientation apart: white, a red-ish block near the
// top-left corner, a dark bar along the bottom, a gradient in between.
inline scan::Image patternPage(int w, int h, scan::PixelFormat f, double dpi = 150) {
  scan::Image img(w, h, f, dpi, dpi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x / 4 + y / 4) % 3 == 0)
        img.setPixel(x, y, scan::rgb(static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h), 90));
  paint(img, 1, 1, w / 3, h / 4, scan::rgb(200, 20, 20));
  paint(img, 0, h - 3, w, h, scan::rgb(10, 10, 10));
  return img;
}

inline String workFile(const std::string& name) {
  return rtl::fromUtf8((testsupport::workDir() / name).string());
}

}  // namespace scantest
