/*
 * Keeps pages as zlib streams in memory, with dimensions, pixel format and resolution stored
 * beside each one. add and replace send a page through pack, while get inflates it into a fresh
 * image, so edits to that image reach the buffer only through replace. Calls that take an index
 * run check first, which throws std::out_of_range.
 */
#include "platform/scan/PageBuffer.h"

#include <algorithm>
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
  // level already squeezes well, and a batch must not wait on the buffer. The output grows in
  // steps, so that packing a page never needs a second page-sized block.
  if (raw.size() > 0xFFFFFFFFu) throw std::length_error("page too large for the buffer");
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("cannot compress a page");
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  // Output space is added in sixteenths of the raw size, but at least 64 KiB: 9,000,000 raw bytes
  // give steps of 562,500. deflate answers Z_OK while it needs more room and Z_STREAM_END once
  // finished.
  const std::size_t step = std::max<std::size_t>(64 * 1024, raw.size() / 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::size_t used = p.packed.size();
    p.packed.resize(used + step);
    z.next_out = p.packed.data() + used;
    z.avail_out = static_cast<uInt>(step);
    rc = deflate(&z, Z_FINISH);
    p.packed.resize(used + step - z.avail_out);
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("cannot compress a page");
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
  // The inflated length must equal the size computed from the stored dimensions and format; a
  // shorter result is rejected too.
  if (uncompress(out.data().data(), &size, p.packed.data(), static_cast<uLong>(p.packed.size())) != Z_OK ||
      size != out.data().size())
    throw std::runtime_error("damaged page in the buffer");
  return out;
}

void PageBuffer::replace(int index, const Image& page) {
  check(index);
  // pack finishes before the assignment, so a throw while compressing leaves the old page in
  // place.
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
