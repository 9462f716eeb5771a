#pragma once
// Reads of a file's handle into several pieces of memory with one system call.

#include <cstdint>

namespace os {

// One piece of a scattered read: room for Count bytes at Data.
struct ReadPiece {
  void* data;
  int64_t count;
};
// Reads into the pieces one after another from Pos on, as fileRead would read into them
// joined, with as few system calls as the operating system allows; the count read (fewer at
// the end of the file), -1 on an error before the first byte.
int64_t fileReadScatter(int handle, int64_t pos, const ReadPiece* pieces, int pieceCount);

}  // namespace os
