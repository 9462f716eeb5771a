#pragma once
// The scanning control's image buffer: the acquired pages in order, each held deflated in
// memory so that a long feeder batch fits (an A4 page of text at 300 dpi in grey takes a few
// hundred kilobytes instead of nine megabytes). Pages are inflated on each read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/scan/Image.h"

namespace scan {

class PageBuffer {
 public:
  int count() const { return static_cast<int>(FPages.size()); }
  void add(const Image& page);
  // A copy of page index (0-based); std::out_of_range for an index outside the buffer.
  Image get(int index) const;
  void replace(int index, const Image& page);
  void remove(int index);
  void clear() { FPages.clear(); }
  // Bytes the compressed pages take.
  std::size_t storedBytes() const;

 private:
  struct Page {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Gray8;
    double xDpi = 0;
    double yDpi = 0;
    std::vector<std::uint8_t> packed;
  };
  static Page pack(const Image& page);
  void check(int index) const;

  std::vector<Page> FPages;
};

}  // namespace scan
