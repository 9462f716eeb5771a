#pragma once
// Files of the operating system with the semantics the engine was built on: integer handles,
// positional reads and writes, share modes checked at open, byte-range locks that belong to
// one open file and never wait, and files that cannot be deleted or renamed while open.
//
// Locks are open-file-description locks: they conflict between two opens of one file in the
// same process as well as between processes, and the kernel drops them when their holder
// closes the file or dies. Because the kernel would grant an open file a second lock on a
// range it already holds (and free both with one unlock), this layer keeps the ranges each
// open file holds and refuses an overlapping request itself; an unlock must name exactly a
// range that was locked.
//
// Share modes are emulated with shared locks on a reserved range far above every lock range
// the engine uses (kShareRangeStart), taken at open and kept until the close; an open that
// meets somebody else's marks takes them again under a short open-mutex. Opening checks afterwards that its path still names the file it opened, so a
// file deleted by its last user at that moment never leaves the newcomer on a deleted file.

#include <cstdint>

#include "platform/rtl/RtlString.h"

namespace os {

// Open modes: access in the low bits, share mode in bits 4 to 6.
enum FileMode : int {
  fmOpenRead = 0x00,
  fmOpenWrite = 0x01,
  fmOpenReadWrite = 0x02,
  fmShareCompat = 0x00,  // treated as exclusive, as on the original platform
  fmShareExclusive = 0x10,
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};

// First byte of the reserved range; lock ranges must end at or below it.
constexpr int64_t kShareRangeStart = int64_t(1) << 62;

// Opens an existing file; the handle, or -1 with the last error (2, 3, 5, 32, ...).
int fileOpen(const String& path, int mode);
// Opens a file, creating it empty first when it does not exist (an existing file keeps what
// it holds); the handle, or -1 with the last error (3 when the folder is missing).
int fileOpenAlways(const String& path, int mode);
// Creates a file (replacing an existing one) for reading and writing without sharing.
int fileCreate(const String& path);
// Reads or writes Count bytes at Pos; the count transferred, -1 on an error. A read at or
// beyond the end transfers fewer bytes, down to 0.
int64_t fileRead(int handle, int64_t pos, void* data, int64_t count);
int64_t fileWrite(int handle, int64_t pos, const void* data, int64_t count);
// One piece of a gathered write: Count bytes at Data.
struct WritePiece {
  const void* data;
  int64_t count;
};
// Writes the pieces one after another from Pos on, as fileWrite would write them joined, with
// as few system calls as the operating system allows; the count written, -1 on an error
// before the first byte.
int64_t fileWriteGather(int handle, int64_t pos, const WritePiece* pieces, int pieceCount);
// The size in bytes, or -1 with the last error.
int64_t fileSize(int handle);
// The size the file had when Handle opened it (taken once the open's share marks were held),
// which spares a caller that asks right after the open a second question; -1 when the handle
// is not open.
int64_t fileSizeAtOpen(int handle);
// Sets the end of the file.
bool fileTruncate(int handle, int64_t size);
// Writes the file's data through to the disk.
bool fileFlush(int handle);
// Syncs the folder that holds Path, so that a file created, renamed or deleted there stays
// so after a power cut. False with the last error (3 when the folder does not exist).
bool syncFolderOf(const String& path);
bool fileClose(int handle);
// Closes Handle and deletes the file it has open, as fileClose followed by deleteFile of the
// path it was opened by would, without opening the file again: the delete is refused with 32
// while another handle has the file open, and answers 2 when the path no longer names this
// file. The handle is closed in every case (6 when it is not open); true when the file went.
bool fileCloseDeleting(int handle);
// Deletes the file Handle has open as fileCloseDeleting would, but leaves the handle open:
// after a delete it still reads and writes the file, which no open can reach any more (an
// open that got the file before the delete starts again until the handle is closed); after a
// refusal (same errors) the file is as it was. The caller closes the handle in both cases.
bool fileDeleteKeepingOpen(int handle);
bool isOpenHandle(int handle);

// Locks Length bytes from Start exclusively. False with last error 33 when another open file
// holds any of the bytes or this open file already holds an overlapping range; 87 for an
// empty or out-of-range request; 6 for an invalid handle.
bool lockRange(int handle, int64_t start, int64_t length);
// Releases a range locked before with exactly this start and length (else last error 158).
bool unlockRange(int handle, int64_t start, int64_t length);
// Releases with one call every range this open file locked that lies within Length bytes from
// Start, as unlockRange would one by one. False with nothing released when no such range is
// held (last error 158), or when a held range lies partly within the span (87).
bool unlockSpan(int handle, int64_t start, int64_t length);

// Opens the file of Handle afresh (so that what was written through it reaches the file's
// entry in its folder, as a close does) without letting it go meanwhile: the new open is
// made before the old one ends, with the same access, share mode and locks, and takes the
// handle's number. Answers the handle, or -1 with the last error, the old open then kept
// as it was.
int fileReopen(int handle);

// True when the path the file was opened by still names the same file (it was neither
// deleted nor replaced since).
bool handleNamesFile(int handle);

// Deletes a file; refused with 32 while any handle has it open, 5 for a folder. A symbolic
// link is removed itself, never what it points to.
bool deleteFile(const String& path);
// Clears the read-only mark of a file (its owner may read and write it again); a symbolic
// link and what it points to are left alone. False with the last error on failure.
bool clearReadOnly(const String& path);
// Renames a file or folder; refused with 183 when the new name exists and with 32 while a
// file is open.
bool renameFile(const String& oldPath, const String& newPath);

}  // namespace os
