/*
 * Serves file operations by passing them to the os layer, with paths first put through
 * ExpandFileName, which applies FBaseDirectory when one is set. Open files are known by integer
 * handles, and reads and writes name their position on each call. The two free functions at the
 * end answer existence questions for several paths with a single os call; when they cannot, they
 * answer false and the caller has to ask name by name.
 */
#include "engine/storage/ZazOSFileSystem.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/storage/ZazNameLook.h"
#include "engine/storage/ZazUtils.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsNames.h"

void ZazOSFileSystem::SetLastErrorCode(std::int32_t Code) { os::setLastError(Code); }

std::int32_t ZazOSFileSystem::GetLastError() { return os::lastError(); }

String ZazOSFileSystem::ExpandFileName(const String& FileName) {
  if (FBaseDirectory.empty()) return FileName;
  return ExpandPathRelativeTo(FBaseDirectory, FileName);
}

std::int32_t ZazOSFileSystem::CreateFile(const String& FilePath) { return os::fileCreate(ExpandFileName(FilePath)); }

// With FPhysicallyExclusive the caller's sharing is replaced and the other bits are kept: Mode
// 0x22 becomes 0x02 with fmShareExclusive added.
std::int32_t ZazOSFileSystem::OpenFile(const String& FilePath, std::int32_t Mode) {
  // Every share bit goes, so that no share mode (deny-write 0x20 included) survives in part.
  constexpr std::int32_t kShareBits = 0x70;
  if (FPhysicallyExclusive) Mode = (Mode & ~kShareBits) | fmShareExclusive;
  return os::fileOpen(ExpandFileName(FilePath), Mode);
}

std::int32_t ZazOSFileSystem::openOrCreateFile(const String& FilePath, std::int32_t Mode) {
  constexpr std::int32_t kShareBits = 0x70;
  if (FPhysicallyExclusive) Mode = (Mode & ~kShareBits) | fmShareExclusive;
  return os::fileOpenAlways(ExpandFileName(FilePath), Mode);
}

// A negative position answers 0 bytes and sets errNegativeSeek, so the count alone does not tell
// it from a read that found nothing.
std::int32_t ZazOSFileSystem::FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) {
  if (Pos < 0) {
    os::setLastError(os::errNegativeSeek);
    return 0;
  }
  return static_cast<std::int32_t>(os::fileRead(Handle, Pos, Data, Count));
}

std::int32_t ZazOSFileSystem::FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) {
  if (Pos < 0) {
    os::setLastError(os::errNegativeSeek);
    return 0;
  }
  return static_cast<std::int32_t>(os::fileWrite(Handle, Pos, Data, Count));
}

// Writes the pieces one after another from Pos and answers how many bytes went out, or -1 when it
// failed before any did. 130 pieces go as batches of 64, 64 and 2. With pieces of 4096 bytes, a
// full first batch and 8192 bytes of the second give 262144 + 8192 = 270336, so a caller must
// compare the answer with the total it asked for.
std::int64_t ZazOSFileSystem::fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                                           std::int32_t Count) {
  if (Pos < 0) {
    os::setLastError(os::errNegativeSeek);
    return -1;
  }
  if (Count == 1) {
    // A run of one page, as most of a commit's runs are, needs no batch.
    const os::WritePiece one{Pieces[0].Data, Pieces[0].Count};
    const std::int64_t written = os::fileWriteGather(Handle, Pos, &one, 1);
    if (written > 0) return written;
    // Nothing written is a success only for a piece of zero bytes.
    return written == Pieces[0].Count ? 0 : -1;
  }
  constexpr std::int32_t kBatch = 64;
  // Only the first n pieces of a batch are filled and read.
  os::WritePiece batch[kBatch];
  std::int64_t done = 0;
  for (std::int32_t first = 0; first < Count; first += kBatch) {
    const std::int32_t n = std::min(Count - first, kBatch);
    std::int64_t want = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      batch[k] = {Pieces[first + k].Data, Pieces[first + k].Count};
      want += Pieces[first + k].Count;
    }
    const std::int64_t written = os::fileWriteGather(Handle, Pos + done, batch, n);
    if (written > 0) done += written;
    // Going on after a short batch would put later pieces behind a hole, so the run stops here.
    if (written != want) return done > 0 ? done : -1;
  }
  return done;
}

std::int64_t ZazOSFileSystem::GetFileSize(std::int32_t Handle) { return GetFileSize64(Handle); }

void ZazOSFileSystem::SetFileSize(std::int32_t Handle, std::int64_t Size) {
  // Only shortens: a file already at or below Size is left alone.
  if (GetFileSize64(Handle) <= Size) return;
  if (!os::fileTruncate(Handle, Size)) throw EInOutError(u"Cannot set end of file", os::lastError());
}

bool ZazOSFileSystem::EndOfFile(std::int32_t Handle, std::int64_t Pos) { return Pos >= GetFileSize(Handle); }

void ZazOSFileSystem::CloseFile(std::int32_t Handle) {
  if (IsValidHandle(Handle)) os::fileClose(Handle);
}

// Answers 1 for a granted lock, 0 for a lock violation and the negated error code for other
// failures, so callers must test for 1 and not just for nonzero. EndPos is exclusive: 100 to 101
// covers one byte.
std::int32_t ZazOSFileSystem::LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool) {
  if (os::lockRange(Handle, StartPos, EndPos - StartPos)) return 1;
  const int code = os::lastError();
  return code == os::errLockViolation ? 0 : -code;
}

void ZazOSFileSystem::UnlockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool) {
  os::unlockRange(Handle, StartPos, EndPos - StartPos);
}

bool ZazOSFileSystem::CreateDir(const String& DirPath) { return os::createDir(ExpandFileName(DirPath)); }

bool ZazOSFileSystem::RemoveDir(const String& DirPath) { return os::removeDir(ExpandFileName(DirPath)); }

bool ZazOSFileSystem::FindFirstFile(const String& Path, std::int32_t Attr, ZazFindFileRec& FindFileRec) {
  return os::findFirst(ExpandFileName(Path), Attr, FindFileRec);
}

bool ZazOSFileSystem::FindNextFile(ZazFindFileRec& FindFileRec) { return os::findNext(FindFileRec); }

void ZazOSFileSystem::FindFileClose(ZazFindFileRec& FindFileRec) { os::findClose(FindFileRec); }

bool ZazOSFileSystem::DeleteFile(const String& FileName) { return os::deleteFile(ExpandFileName(FileName)); }

bool ZazOSFileSystem::RenameFile(const String& OldName, const String& NewName) {
  return os::renameFile(ExpandFileName(OldName), ExpandFileName(NewName));
}

bool ZazOSFileSystem::handleNamesFile(std::int32_t Handle) { return os::handleNamesFile(Handle); }
std::int64_t ZazOSFileSystem::sizeAtOpen(std::int32_t Handle) { return os::fileSizeAtOpen(Handle); }
bool ZazOSFileSystem::unlockSpan(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos) {
  // An empty or reversed span answers false without reaching the os call.
  return EndPos > StartPos && os::unlockSpan(Handle, StartPos, EndPos - StartPos);
}
bool ZazOSFileSystem::closeAndDeleteFile(std::int32_t Handle, const String& FileName) {
  // The handle names the file by the path it was opened with; without one the name is used.
  if (!IsValidHandle(Handle)) return os::deleteFile(ExpandFileName(FileName));
  return os::fileCloseDeleting(Handle);
}

bool ZazOSFileSystem::deleteOpenFile(std::int32_t Handle, const String&) { return os::fileDeleteKeepingOpen(Handle); }

// The handle alone decides; the name and the mode passed in are ignored.
std::int32_t ZazOSFileSystem::reopenFile(std::int32_t Handle, const String&, std::int32_t) {
  return os::fileReopen(Handle);
}

bool ZazOSFileSystem::flushFile(std::int32_t Handle) { return os::fileFlush(Handle); }

bool ZazOSFileSystem::syncFolderOf(const String& FileName) {
  return os::syncFolderOf(ExpandFileName(FileName));
}

// Expands the paths, then hands them all to one os call. Take db/a.dat and db/a.idx: cut is 3 and
// firstName 5. If the first expands to /x/db/a.dat, folder is 6 and the second is built as /x/db/
// plus a.idx without another expansion.
bool ZazNamesSurelyAbsent(ZazFileSystem& FileSystem, const String* Paths, std::size_t Count, bool* Absent,
                          bool* Present) {
  // Only this class exactly: a derived one may answer FindFirstFile its own way.
  if (typeid(FileSystem) != typeid(ZazOSFileSystem) || Count == 0) return false;
  // Names written after one folder (the same text up to the last separator) expand alike:
  // the expansion works on the folder's part alone and keeps the name after it, so the
  // folder is expanded once, with the first path, and the other names are put after it.
  const std::size_t cut = Paths[0].find_last_of(u"/\\") + 1;  // 0 without a separator
  const std::size_t firstName = Paths[0].size() - cut;
  bool oneFolder = firstName > 0;
  // The folder parts are compared as bytes and each name looked through for a separator in
  // one pass.
  const auto noSeparatorFrom = [](const String& Path, std::size_t From) {
    for (std::size_t k = From; k < Path.size(); ++k)
      if (Path[k] == u'/' || Path[k] == u'\\') return false;
    return true;
  };
  // The length test comes first, so memcmp never reads past a shorter path, and it also turns down
  // a path with no name. Folders that differ in case or separator style count as different, which
  // costs only the separate expansions below.
  for (std::size_t i = 1; i < Count && oneFolder; ++i)
    oneFolder = Paths[i].size() > cut && std::memcmp(Paths[i].data(), Paths[0].data(), cut * sizeof(char16_t)) == 0 &&
                noSeparatorFrom(Paths[i], cut);
  std::vector<String> expanded(Count);
  expanded[0] = FileSystem.ExpandFileName(Paths[0]);
  // The first expansion must still end in the name as written; otherwise the length of its folder
  // part is unknown and no other name can be joined to it.
  if (oneFolder && expanded[0].size() >= firstName &&
      expanded[0].compare(expanded[0].size() - firstName, firstName, Paths[0], cut, firstName) == 0) {
    const std::size_t folder = expanded[0].size() - firstName;
    for (std::size_t i = 1; i < Count; ++i) {
      expanded[i].reserve(folder + Paths[i].size() - cut);
      expanded[i].assign(expanded[0], 0, folder).append(Paths[i], cut);
    }
  } else {
    for (std::size_t i = 1; i < Count; ++i) expanded[i] = FileSystem.ExpandFileName(Paths[i]);
  }
  return os::namesSurelyAbsent(expanded.data(), Count, Absent, Present);
}

// The file systems are all checked before anything is expanded, so a null or derived one leaves
// Absent untouched. When they are one shared object, the work goes to ZazNamesSurelyAbsent and its
// folder shortcut.
bool ZazNamesSurelyAbsentAcross(ZazFileSystem* const* FileSystems, const String* Paths, std::size_t Count,
                                bool* Absent) {
  if (Count == 0) return false;
  bool same = true;
  for (std::size_t i = 0; i < Count; ++i) {
    if (!FileSystems[i] || typeid(*FileSystems[i]) != typeid(ZazOSFileSystem)) return false;
    same = same && FileSystems[i] == FileSystems[0];
  }
  if (same) return ZazNamesSurelyAbsent(*FileSystems[0], Paths, Count, Absent);
  std::vector<String> expanded(Count);
  // Each path goes through its own object, since their base directories may differ.
  for (std::size_t i = 0; i < Count; ++i) expanded[i] = FileSystems[i]->ExpandFileName(Paths[i]);
  return os::namesSurelyAbsent(expanded.data(), Count, Absent, nullptr);
}
