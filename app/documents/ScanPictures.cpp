/*
 * Converts between scanner pages and Qt images by choosing the matching one-bit, grey or colour
 * layout and copying the pixels row by row. Both directions treat a set bit as black and carry the
 * resolution along, in dots per metre on the Qt side and dots per inch on the page side. An empty
 * page becomes a null image and the reverse.
 */
#include "app/documents/ScanPictures.h"

#include <cmath>
#include <cstring>

namespace documents {

namespace {

// 300 dpi becomes 11811 dots per metre; dpiOf gets 299.9994 from that, and its rounding to two
// decimals restores 300.
int dotsPerMetre(double dpi) { return dpi > 0 ? static_cast<int>(std::lround(dpi / 0.0254)) : 0; }
double dpiOf(int dotsPerMetre) { return dotsPerMetre > 0 ? std::round(dotsPerMetre * 0.0254 * 100) / 100 : 0; }

}  // namespace

QImage pictureOfPage(const scan::Image& Page) {
  if (Page.empty()) return QImage();
  QImage::Format format = QImage::Format_Grayscale8;
  switch (Page.format()) {
    case scan::PixelFormat::BlackWhite: format = QImage::Format_Mono; break;
    case scan::PixelFormat::Gray8: format = QImage::Format_Grayscale8; break;
    case scan::PixelFormat::Rgb24: format = QImage::Format_RGB888; break;
  }
  QImage picture(Page.width(), Page.height(), format);
  if (picture.isNull()) return picture;
  if (format == QImage::Format_Mono) picture.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // a set bit is black
  const std::size_t bytes = Page.stride();
  // Copied row by row because QImage pads its lines to four bytes, which the page's stride need
  // not do.
  for (int y = 0; y < Page.height(); ++y) std::memcpy(picture.scanLine(y), Page.row(y), bytes);
  picture.setDotsPerMeterX(dotsPerMetre(Page.xDpi()));
  picture.setDotsPerMeterY(dotsPerMetre(Page.yDpi()));
  return picture;
}

scan::Image pageOfPicture(const QImage& Picture) {
  if (Picture.isNull()) return scan::Image();
  QImage source;
  scan::PixelFormat format;
  if (Picture.depth() == 1) {
    source = Picture.convertToFormat(QImage::Format_Mono);
    format = scan::PixelFormat::BlackWhite;
  } else if (Picture.format() == QImage::Format_Grayscale8 || Picture.isGrayscale()) {
    source = Picture.convertToFormat(QImage::Format_Grayscale8);
    format = scan::PixelFormat::Gray8;
  } else {
    source = Picture.convertToFormat(QImage::Format_RGB888);
    format = scan::PixelFormat::Rgb24;
  }
  scan::Image page(source.width(), source.height(), format, dpiOf(Picture.dotsPerMeterX()), dpiOf(Picture.dotsPerMeterY()));
  // A one-bit QImage may have either colour at index 1, so its colour table decides whether the
  // bits must be inverted.
  const bool blackIsOne = format != scan::PixelFormat::BlackWhite || qGray(source.color(1)) < qGray(source.color(0));
  for (int y = 0; y < page.height(); ++y) {
    std::memcpy(page.row(y), source.constScanLine(y), page.stride());
    if (!blackIsOne) {
      for (std::size_t i = 0; i < page.stride(); ++i) page.row(y)[i] = static_cast<std::uint8_t>(~page.row(y)[i]);
      // The bits behind the last pixel stay clear.
      if (page.width() % 8 != 0) page.row(y)[page.stride() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - page.width() % 8));
    }
  }
  return page;
}

}  // namespace documents
