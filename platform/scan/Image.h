#pragma once
// The owned raster image that scanned pages travel in: one of three pixel layouts, rows
// stored top to bottom without padding beyond the byte, and the resolution it was taken at.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scan {

enum class PixelFormat {
  BlackWhite,  // 1 bit per pixel, most significant bit first, a set bit is black
  Gray8,       // 8 bits per pixel, 0 black, 255 white
  Rgb24,       // 3 bytes per pixel in the order red, green, blue
};

// A colour as 0x00BBGGRR (red in the low byte), the way the scanning control receives
// colours from its callers.
using Color = std::uint32_t;

class Image {
 public:
  Image() = default;
  // A white image of the given size; zero width or height gives an empty image.
  Image(int width, int height, PixelFormat format, double xDpi = 0, double yDpi = 0);
  // An image taking over rows already laid out (stride times height bytes).
  Image(int width, int height, PixelFormat format, double xDpi, double yDpi, std::vector<std::uint8_t> pixels);

  bool empty() const { return FWidth == 0 || FHeight == 0; }
  int width() const { return FWidth; }
  int height() const { return FHeight; }
  PixelFormat format() const { return FFormat; }
  double xDpi() const { return FXDpi; }
  double yDpi() const { return FYDpi; }
  void setResolution(double xDpi, double yDpi) {
    FXDpi = xDpi;
    FYDpi = yDpi;
  }

  // Bytes of one row.
  std::size_t stride() const { return FStride; }
  std::uint8_t* row(int y) { return FData.data() + static_cast<std::size_t>(y) * FStride; }
  const std::uint8_t* row(int y) const { return FData.data() + static_cast<std::size_t>(y) * FStride; }
  std::vector<std::uint8_t>& data() { return FData; }
  const std::vector<std::uint8_t>& data() const { return FData; }

  // Brightness of a pixel, 0 black to 255 white (Rec. 601 weights for colour).
  std::uint8_t luminance(int x, int y) const;
  // The pixel as 0x00BBGGRR.
  Color pixel(int x, int y) const;
  // Sets a pixel from a colour; a black-and-white image takes black below half brightness.
  void setPixel(int x, int y, Color c);
  // Paints every pixel with one colour.
  void fill(Color c);

  // The rectangle [left, right) x [top, bottom), which must lie inside the image.
  Image crop(int left, int top, int right, int bottom) const;
  // The same picture in another layout (black and white by a threshold of half brightness).
  Image convert(PixelFormat target) const;

  bool operator==(const Image& other) const;

 private:
  int FWidth = 0;
  int FHeight = 0;
  PixelFormat FFormat = PixelFormat::Gray8;
  double FXDpi = 0;
  double FYDpi = 0;
  std::size_t FStride = 0;
  std::vector<std::uint8_t> FData;
};

// Bytes per row of an image of the given width and layout.
std::size_t rowBytes(int width, PixelFormat format);
// Colour helpers.
inline std::uint8_t redOf(Color c) { return c & 0xFF; }
inline std::uint8_t greenOf(Color c) { return (c >> 8) & 0xFF; }
inline std::uint8_t blueOf(Color c) { return (c >> 16) & 0xFF; }
inline Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Color(r) | (Color(g) << 8) | (Color(b) << 16);
}
inline std::uint8_t lumaOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

}  // namespace scan
