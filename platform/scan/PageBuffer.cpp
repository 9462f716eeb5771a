#include "platform/scan/PageBuffer.h"

#include <stdexcept>
#include <string>

#include <zlib.h>

namespace scan {

PageBuffer::Page PageBuffer::pack(const Image& page) {
  Page p;
  p.width = page.width();
  p.height = page.height();
  p.format = page.format();
  p.xDpi = page.xDpi();
  p.yDpi = page.yDpi();
  const auto& raw = page.data();
  if (raw.empty()) return p;
  // Fast deflate: scanned pages are mostly long runs of paper colour, which the lowest
  // level already squeezes well, and a batch must not wait on the buffer.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  p.packed.resize(size);
  if (compress2(p.packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK)
    throw std::runtime_error("cannot compress a page");
  p.packed.resize(size);
  p.packed.shrink_to_fit();
  return p;
}

void PageBuffer::check(int index) const {
  if (index < 0 || index >= count())
    throw std::out_of_range("page index " + std::to_string(index) + " outside the buffer of " +
                            std::to_string(count()) + " pages");
}

void PageBuffer::add(const Image& page) { FPages.push_back(pack(page)); }

Image PageBuffer::get(int index) const {
  check(index);
  const Page& p = FPages[index];
  Image out(p.width, p.height, p.format, p.xDpi, p.yDpi);
  if (out.empty()) return out;
  uLongf size = static_cast<uLongf>(out.data().size());
  if (uncompress(out.data().data(), &size, p.packed.data(), static_cast<uLong>(p.packed.size())) != Z_OK ||
      size != out.data().size())
    throw std::runtime_error("damaged page in the buffer");
  return out;
}

void PageBuffer::replace(int index, const Image& page) {
  check(index);
  FPages[index] = pack(page);
}

void PageBuffer::remove(int index) {
  check(index);
  FPages.erase(FPages.begin() + index);
}

std::size_t PageBuffer::storedBytes() const {
  std::size_t total = 0;
  for (const Page& p : FPages) total += p.packed.size() + sizeof(Page);
  return total;
}

}  // namespace scan
