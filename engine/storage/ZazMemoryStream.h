#pragma once
// A stream in a growable block of memory whose capacity grows in steps of 4096 bytes and
// never shrinks. The block can be handed over to the caller (DetachMemory) or taken over
// from one (the second constructor).

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/rtl/Classes.h"

// Frees a block of ZazMemoryStream.
struct ZazMemoryFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using ZazMemoryBlock = std::unique_ptr<uint8_t[], ZazMemoryFree>;

class ZazMemoryStream : public TStream {
 public:
  ZazMemoryStream() = default;
  // Takes over Memory (Size bytes, allocated with malloc): capacity and size both Size,
  // position 0.
  ZazMemoryStream(ZazMemoryBlock Memory, int32_t Size);
  ~ZazMemoryStream() override;
  ZazMemoryStream(const ZazMemoryStream&) = delete;
  ZazMemoryStream& operator=(const ZazMemoryStream&) = delete;

  // Copies at most Size - Position bytes; answers the count copied (0 at or past the end).
  int64_t Read(void* Buffer, int64_t Count) override;
  // Copies Count bytes at the position (growing the block as needed), advances the position
  // and raises Size to it when it passes Size. Answers Count; 0 when nothing can be written
  // (a negative position, or a stream that would pass 2 GB).
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Answers the new position; it is not clamped.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // Grows the capacity as needed, sets Size and pulls the position back to it.
  void SetSize(int64_t NewSize) override;

  int32_t Capacity() const { return FCapacity; }
  // Grows the block to at least NewCapacity bytes (a multiple of 4096); never shrinks it.
  void SetCapacity(int32_t NewCapacity);
  // Hands the block to the caller; the stream becomes empty (no memory, size and position 0).
  ZazMemoryBlock DetachMemory();
  uint8_t* Memory() { return FMemory; }
  const uint8_t* Memory() const { return FMemory; }

 private:
  void growTo(int64_t needed);

  uint8_t* FMemory = nullptr;
  int32_t FPosition = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
};
