/*
 * Creates, reads, edits, crops and converts in-memory pictures stored as one-bit, gray or
 * three-byte pixels. rowBytes gives the row length with which both constructors size or check the
 * single pixel buffer. In the one-bit layout a set bit means black, the reverse of the gray scale,
 * so writing a color or converting to that layout goes through a luminance cut at 128. crop and
 * convert first build a white image of the result size and then write into its rows.
 */
#include "platform/scan/Image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace scan {

std::size_t rowBytes(int width, PixelFormat format) {
  const auto w = static_cast<std::size_t>(width);
  switch (format) {
    // Rounds up to whole bytes: width 10 gives 17 / 8 = 2 bytes, leaving six spare bits.
    case PixelFormat::BlackWhite: return (w + 7) / 8;
    case PixelFormat::Gray8: return w;
    case PixelFormat::Rgb24: return w * 3;
  }
  return w;
}

Image::Image(int width, int height, PixelFormat format, double xDpi, double yDpi)
    : FFormat(format), FXDpi(xDpi), FYDpi(yDpi) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  // Leaves before any dimension is stored, so a 0 by 5 request does not keep the 5.
  if (width == 0 || height == 0) return;
  FWidth = width;
  FHeight = height;
  FStride = rowBytes(width, format);
  // White: no bits set for black and white, full brightness otherwise.
  FData.assign(FStride * static_cast<std::size_t>(height), format == PixelFormat::BlackWhite ? 0 : 0xFF);
}

Image::Image(int width, int height, PixelFormat format, double xDpi, double yDpi, std::vector<std::uint8_t> pixels)
    : FFormat(format), FXDpi(xDpi), FYDpi(yDpi) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("empty image size");
  // The match must be exact: a 10 by 4 one-bit image needs 2 * 4 = 8 bytes.
  if (pixels.size() != rowBytes(width, format) * static_cast<std::size_t>(height))
    throw std::invalid_argument("pixel data does not match the image size");
  FWidth = width;
  FHeight = height;
  FStride = rowBytes(width, format);
  FData = std::move(pixels);
}

std::uint8_t Image::luminance(int x, int y) const {
  const std::uint8_t* r = row(y);
  switch (FFormat) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
    case PixelFormat::BlackWhite: return (r[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    case PixelFormat::Gray8: return r[x];
    case PixelFormat::Rgb24: return lumaOf(r[3 * x], r[3 * x + 1], r[3 * x + 2]);
  }
  return 0;
}

Color Image::pixel(int x, int y) const {
  const std::uint8_t* r = row(y);
  if (FFormat == PixelFormat::Rgb24) return rgb(r[3 * x], r[3 * x + 1], r[3 * x + 2]);
  const std::uint8_t v = luminance(x, y);
  return rgb(v, v, v);
}

void Image::setPixel(int x, int y, Color c) {
  std::uint8_t* r = row(y);
  switch (FFormat) {
    case PixelFormat::BlackWhite: {
      const std::uint8_t bit = 0x80 >> (x & 7);
      if (lumaOf(redOf(c), greenOf(c), blueOf(c)) < 128)
        r[x >> 3] |= bit;
      else
        r[x >> 3] &= static_cast<std::uint8_t>(~bit);
      break;
    }
    case PixelFormat::Gray8: r[x] = lumaOf(redOf(c), greenOf(c), blueOf(c)); break;
    case PixelFormat::Rgb24:
      r[3 * x] = redOf(c);
      r[3 * x + 1] = greenOf(c);
      r[3 * x + 2] = blueOf(c);
      break;
  }
}

void Image::fill(Color c) {
  if (empty()) return;
  if (FFormat == PixelFormat::Rgb24) {
    for (int x = 0; x < FWidth; ++x) setPixel(x, 0, c);
    for (int y = 1; y < FHeight; ++y) std::memcpy(row(y), row(0), FStride);
    return;
  }
  const std::uint8_t l = lumaOf(redOf(c), greenOf(c), blueOf(c));
  // A dark color sets every bit in the one-bit layout, hence 0xFF for black.
  const std::uint8_t v = FFormat == PixelFormat::Gray8 ? l : (l < 128 ? 0xFF : 0x00);
  std::fill(FData.begin(), FData.end(), v);
}

// right and bottom are exclusive, so equal edges pass the check and give an empty image.
Image Image::crop(int left, int top, int right, int bottom) const {
  if (left < 0 || top < 0 || right > FWidth || bottom > FHeight || left > right || top > bottom)
    throw std::out_of_range("crop rectangle outside the image");
  Image out(right - left, bottom - top, FFormat, FXDpi, FYDpi);
  if (out.empty()) return out;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* src = row(y);
    std::uint8_t* dst = out.row(y - top);
    if (FFormat == PixelFormat::BlackWhite) {
      // Whole bytes can be copied only when left falls on a byte boundary.
      if ((left & 7) == 0) {
        std::memcpy(dst, src + (left >> 3), out.FStride);
        // Clear the bits beyond the new right edge so that equal pictures compare equal.
        const int tail = out.FWidth & 7;
        // For width 10, tail is 2 and the low byte of 0xFF00 >> 2 is 0xC0, which keeps two pixels.
        if (tail) dst[out.FStride - 1] &= static_cast<std::uint8_t>(0xFF00 >> tail);
      } else {
        // Moves bits singly and relies on the white start: with left = 3, pixel 12 (mask 0x08)
        // lands at 9 (mask 0x40).
        for (int x = left; x < right; ++x)
          if (src[x >> 3] & (0x80 >> (x & 7))) dst[(x - left) >> 3] |= 0x80 >> ((x - left) & 7);
      }
    } else {
      const std::size_t bpp = FFormat == PixelFormat::Rgb24 ? 3 : 1;
      std::memcpy(dst, src + left * bpp, out.FStride);
    }
  }
  return out;
}

Image Image::convert(PixelFormat target) const {
  if (target == FFormat) return *this;
  Image out(FWidth, FHeight, target, FXDpi, FYDpi);
  for (int y = 0; y < FHeight; ++y) {
    const std::uint8_t* src = row(y);
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < FWidth; ++x) {
      switch (target) {
        case PixelFormat::BlackWhite:
          if (luminance(x, y) < 128) dst[x >> 3] |= 0x80 >> (x & 7);
          break;
        case PixelFormat::Gray8: dst[x] = luminance(x, y); break;
        case PixelFormat::Rgb24: {
          // An RGB source has already returned above, so the other case is one-bit, giving 0 or
          // 255.
          const std::uint8_t v = FFormat == PixelFormat::Gray8 ? src[x] : luminance(x, y);
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
          break;
        }
      }
    }
  }
  return out;
}

// Resolution does not count, but the spare bits at row ends do, since whole bytes are compared.
bool Image::operator==(const Image& other) const {
  return FWidth == other.FWidth && FHeight == other.FHeight && FFormat == other.FFormat &&
         FData == other.FData;
}

}  // namespace scan
