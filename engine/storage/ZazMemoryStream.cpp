/*
 * Keeps a malloc block with a size and a position, where the position may lie outside the size.
 * Write and SetSize go through growTo, which keeps FCapacity at or above FSize, and they clear the
 * bytes that FSize comes to cover without being written. A pointer from Memory is good only until
 * the next growth, as realloc may move the block.
 */
#include "engine/storage/ZazMemoryStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
constexpr int64_t kStep = 4096;
// 4096 stays 4096, 4097 becomes 8192 and 0 stays 0.
int64_t roundUp(int64_t n) { return (n + kStep - 1) / kStep * kStep; }
}  // namespace

ZazMemoryStream::ZazMemoryStream(ZazMemoryBlock Memory, int32_t Size)
    : FMemory(Memory.release()), FPosition(0), FSize(std::max(Size, 0)), FCapacity(std::max(Size, 0)) {}

ZazMemoryStream::~ZazMemoryStream() { std::free(FMemory); }

void ZazMemoryStream::growTo(int64_t needed) {
  if (needed <= FCapacity) return;
  // Rounding up near the top gives 2^31, one more than the int32_t FCapacity can hold, hence the
  // cut.
  int64_t capacity = std::min<int64_t>(roundUp(needed), INT32_MAX);
  void* p = std::realloc(FMemory, static_cast<size_t>(capacity));
  if (!p) throw EStreamError(u"Out of memory while expanding memory stream");
  FMemory = static_cast<uint8_t*>(p);
  FCapacity = static_cast<int32_t>(capacity);
}

int64_t ZazMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min<int64_t>(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
  return n;
}

int64_t ZazMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // A position before the block (Seek does not clamp) or past 2 GB would write outside it.
  if (FPosition < 0 || FPosition + Count > INT32_MAX) return 0;
  int64_t end = FPosition + Count;
  // Asks for FSize + Count even when overwriting inside the stream, so the capacity may grow
  // though the size does not.
  if (FCapacity < FSize + Count || FCapacity < end) growTo(std::max<int64_t>(FSize + Count, end));
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = static_cast<int32_t>(end);
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t ZazMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t pos = Offset;
  if (Origin == soFromCurrent) pos += FPosition;
  else if (Origin == soFromEnd) pos += FSize;
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(pos, INT32_MIN, INT32_MAX));
  return FPosition;
}

void ZazMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > INT32_MAX) throw EStreamError(u"Invalid stream size");
  growTo(NewSize);
  // Capacity kept from a larger size still holds old bytes: after a cut from 100 to 20 and a raise
  // to 50, bytes 20 to 49 are cleared here.
  if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = static_cast<int32_t>(NewSize);
  if (FPosition > FSize) FPosition = FSize;
}

void ZazMemoryStream::SetCapacity(int32_t NewCapacity) { growTo(NewCapacity); }

ZazMemoryBlock ZazMemoryStream::DetachMemory() {
  ZazMemoryBlock block(FMemory);
  FMemory = nullptr;
  FSize = 0;
  FPosition = 0;
  FCapacity = 0;
  return block;
}
