/*
 * Builds the higher-level file operations (existence tests, open-or-create, copying, run writes)
 * from the primitives that a concrete file system overrides, and adapts one handle to a positioned
 * stream. The primitives report failure through an invalid handle, a short count or false, with
 * the reason in a last-error code. That code belongs to the file system object and later calls may
 * replace it, so the copy and open paths read or restore it around their clean-up. The stream
 * keeps its own position and passes it with every read and write, so it relies on no file pointer
 * behind the handle.
 */
#include "engine/storage/ZazFileSystem.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <vector>

#include "engine/storage/ZazOSFileSystem.h"
#include "platform/os/OsError.h"
#include "platform/os/OsNames.h"

// --- ZazFileSystem ---------------------------------------------------------------------------

String ZazFileSystem::BaseDirectory() const { return u"\\"; }
void ZazFileSystem::Open() {}

// fetch_add returns the value before the addition, so the first object gets 1 and the next 2.
// Relaxed order suffices because only the uniqueness of the number matters; no other data is
// published through it.
std::uint64_t ZazFileSystem::nextSerial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
void ZazFileSystem::Close() {}
bool ZazFileSystem::ForcePath(const String&) { return true; }
bool ZazFileSystem::handleNamesFile(std::int32_t) { return true; }
// The close comes first because a delete may be refused while the file is open. An invalid handle
// only skips the close; the result is that of the delete alone.
bool ZazFileSystem::closeAndDeleteFile(std::int32_t Handle, const String& FileName) {
  if (IsValidHandle(Handle)) CloseFile(Handle);
  return DeleteFile(FileName);
}
bool ZazFileSystem::flushFile(std::int32_t) { return true; }

// Both handles are open for a moment: the old one is given up only after the new open worked, so a
// failure leaves the caller with a usable Handle.
std::int32_t ZazFileSystem::reopenFile(std::int32_t Handle, const String& FilePath, std::int32_t Mode) {
  const std::int32_t handle = OpenFile(FilePath, Mode);
  if (IsValidHandle(handle)) CloseFile(Handle);
  return handle;
}
bool ZazFileSystem::syncFolderOf(const String&) { return true; }

// Pieces of 10 and 20 bytes with only 5 of the second written give 15. If the first piece writes
// nothing or fails, the answer is -1, while a Count of 0 gives 0.
std::int64_t ZazFileSystem::fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                                         std::int32_t Count) {
  std::int64_t done = 0;
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int32_t written = FileWrite(Handle, Pos + done, Pieces[i].Data, Pieces[i].Count);
    if (written > 0) done += written;
    if (written != Pieces[i].Count) return done > 0 ? done : -1;
  }
  return done;
}

String ZazFileSystem::GetErrorMessage(std::int32_t ErrorCode) {
  if (ErrorCode < 1000) return os::errorText(ErrorCode);
  if (ErrorCode == 1000) return u"No locking support";
  return u"Unknown reason";
}

// The handle from the create is closed at once, since it was not opened with Mode. The result of
// the create is not reported: the final open alone decides. When the search was busy, FileExists
// answers true and no create is tried.
std::int32_t ZazFileSystem::openOrCreateFile(const String& FilePath, std::int32_t Mode) {
  if (!FileExists(FilePath)) {
    // Refused while another session creates or holds it: the open below then finds it.
    const std::int32_t created = CreateFile(FilePath);
    if (IsValidHandle(created)) CloseFile(created);
  }
  return OpenFile(FilePath, Mode);
}

bool ZazFileSystem::FileExists(const String& FileName) {
  // The operating system's files settle the usual question (a file there as spelled, or
  // nothing of the name) without filling a search record whose name, time and pattern this
  // answer does not use; a derived file system may search its own way.
  if (typeid(*this) == typeid(ZazOSFileSystem)) {
    const int known = os::fileExistsAsSearched(ExpandFileName(FileName));
    if (known >= 0) return known == 1;
  }
  ZazFindFileRec rec;
  // Clears an error left by an earlier call; an old lock violation would otherwise make a plain
  // "not found" look like a busy file system.
  SetLastErrorCode(0);
  bool found = FindFirstFile(FileName, 0, rec);
  if (found) {
    // A directory of that name does not count as a file.
    found = (rec.Attr & os::faDirectory) == 0;
  } else {
    // A search that could not be made (a container whose lock another process kept for all
    // the tries: busy, os::errLockViolation) is no answer: taken for a missing file, it would
    // let a create replace the file, or an open report it lost. The file may be there; the
    // error stays for the caller.
    const std::int32_t error = GetLastError();
    SetLastErrorCode(error);
    found = error == os::errLockViolation;
  }
  FindFileClose(rec);
  return found;
}

bool ZazFileSystem::DirectoryExists(const String& DirName) {
  // Trailing delimiters are cut so that the search looks for the directory's own entry: "\data\"
  // becomes "\data". The last character is never removed, so "\" stays as it is.
  String name = DirName;
  while (name.size() > 1 && (name.back() == u'\\' || name.back() == u'/')) name.pop_back();
  ZazFindFileRec rec;
  // Asking for directories does not keep ordinary files out of the search, so the attribute of the
  // match is tested too.
  const bool found = FindFirstFile(name, os::faDirectory, rec) && (rec.Attr & os::faDirectory) != 0;
  FindFileClose(rec);
  return found;
}

namespace {

bool isDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }

// An empty dir gives "\"; a path that ends in either slash is returned unchanged.
String withDelimiter(const String& dir) {
  if (!dir.empty() && isDelimiter(dir.back())) return dir;
  return dir + u'\\';
}

// "a/b\c.dat" gives "c.dat", a name without a delimiter is returned whole, and a path ending in a
// delimiter gives an empty string.
String fileNamePart(const String& path) {
  const auto pos = path.find_last_of(u"\\/");
  return pos == String::npos ? path : path.substr(pos + 1);
}

// Closes a handle without letting the close change the file system's last error.
void closeKeepingError(ZazFileSystem& fs, std::int32_t handle) {
  const std::int32_t saved = fs.GetLastError();
  fs.CloseFile(handle);
  fs.SetLastErrorCode(saved);
}

}  // namespace

// The source is opened before the target is created, so a source that cannot be opened leaves an
// existing target untouched.
bool ZazFileSystem::CopyFile(const String& Source, const String& Target) {
  const String target = DirectoryExists(Target) ? withDelimiter(Target) + fileNamePart(Source) : Target;
  const std::int32_t src = OpenFile(Source, fmOpenRead);
  if (!IsValidHandle(src)) return false;
  const std::int32_t dst = CreateFile(target);
  if (!IsValidHandle(dst)) {
    closeKeepingError(*this, src);
    return false;
  }
  std::vector<char> buffer(4096);
  std::int64_t pos = 0;
  bool ok = true;
  for (;;) {
    // A read shorter than the buffer marks the end of the file: 10000 bytes are copied as 4096,
    // 4096 and 1808. At an exact multiple such as 8192, a last read of 0 bytes ends the loop.
    const std::int32_t got = FileRead(src, pos, buffer.data(), 4096);
    if (got < 0) {
      ok = false;
      break;
    }
    if (FileWrite(dst, pos, buffer.data(), got) != got) {
      ok = false;
      break;
    }
    pos += got;
    if (got < 4096) break;
  }
  // Both closes keep the last error, so after a failed read or write the caller still finds its
  // cause.
  closeKeepingError(*this, dst);
  closeKeepingError(*this, src);
  return ok;
}

// Works down the tree by recursion, each level with its own buffer and search record. Only
// subfolders are created here, not DstDirName itself. The first failure raises an exception and
// ends the whole copy; what was copied before it stays.
void ZazFileSystem::CopyFrom(ZazFileSystem& FileSystem, const String& SrcDirName, const String& DstDirName) {
  constexpr std::int32_t kChunk = 32768;
  std::vector<char> buffer(kChunk);
  ZazFindFileRec rec;
  // Ends the search on every way out, including the exceptions below and a first search that found
  // nothing.
  struct SearchCloser {
    ZazFileSystem& fs;
    ZazFindFileRec& rec;
    ~SearchCloser() { fs.FindFileClose(rec); }
  } closer{FileSystem, rec};
  for (bool found = FileSystem.FindFirstFile(withDelimiter(SrcDirName) + u"*.*", os::faAnyFile, rec); found;
       found = FileSystem.FindNextFile(rec)) {
    if (rec.Name == u"." || rec.Name == u"..") continue;  // never copy a folder into itself
    const String src = withDelimiter(SrcDirName) + rec.Name;
    const String dst = withDelimiter(DstDirName) + rec.Name;
    if (rec.Attr & os::faDirectory) {
      if (!CreateDir(dst))
        throw EInOutError(Format(u"Cannot create directory \"%s\".", {dst}), GetLastError());
      CopyFrom(FileSystem, src, dst);
      continue;
    }
    const std::int32_t in = FileSystem.OpenFile(src, fmOpenRead);
    if (!IsValidHandle(in))
      throw EInOutError(Format(u"Cannot open source file \"%s\".", {src}), FileSystem.GetLastError());
    const std::int32_t out = CreateFile(dst);
    if (!IsValidHandle(out)) {
      // Read before the source is closed: both sides may be the same file system object, whose
      // close could replace the code.
      const std::int32_t code = GetLastError();
      FileSystem.CloseFile(in);
      throw EInOutError(Format(u"Cannot create file \"%s\".", {dst}), code);
    }
    // Set up only once both handles are valid. They close at the end of each pass, target first,
    // so no files stay open while the next entry is handled.
    struct HandleCloser {
      ZazFileSystem& fs;
      std::int32_t h;
      ~HandleCloser() { fs.CloseFile(h); }
    } closeIn{FileSystem, in}, closeOut{*this, out};
    // The size is taken once, so bytes appended during the copy are left out. An empty file skips
    // the loop and is merely created.
    const std::int64_t size = FileSystem.GetFileSize(in);
    std::int64_t pos = 0;
    while (pos < size) {
      // The minimum is taken in 64 bits, before the cast, so large remainders are not truncated.
      // 70000 bytes go as 32768, 32768 and 4464.
      const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, size - pos));
      const std::int32_t got = FileSystem.FileRead(in, pos, buffer.data(), chunk);
      // A short read or write would leave a hole or a shorter copy: report it.
      if (got != chunk)
        throw EInOutError(Format(u"Cannot read source file \"%s\".", {src}), FileSystem.GetLastError());
      if (FileWrite(out, pos, buffer.data(), chunk) != chunk)
        throw EInOutError(Format(u"Cannot write file \"%s\".", {dst}), GetLastError());
      pos += chunk;
    }
  }
}

// --- ZazFileSystemStream ---------------------------------------------------------------------

ZazFileSystemStream::ZazFileSystemStream(const String& FileName, std::int32_t Mode, ZazFileSystem& FileSystem)
    : FFileName(FileName), FFileSystem(&FileSystem) {
  if (Mode == fmCreate) {
    FHandle = FileSystem.CreateFile(FileName);
    if (!ZazFileSystem::IsValidHandle(FHandle)) {
      // The code is saved before the message is built, because expanding the name calls the file
      // system again.
      const std::int32_t code = FileSystem.GetLastError();
      const String message =
          Format(u"Cannot create file \"%s\". %s", {::ExpandFileName(FileSystem.ExpandFileName(FileName)), ZazFileSystem::GetErrorMessage(code)});
      if (code == os::errAlreadyExists) throw EdwFileAlreadyExistsError(message);
      throw EFCreateError(message);
    }
  } else {
    FHandle = FileSystem.OpenFile(FileName, Mode);
    if (!ZazFileSystem::IsValidHandle(FHandle)) {
      const std::int32_t code = FileSystem.GetLastError();
      const String message =
          Format(u"Cannot open file \"%s\". %s", {::ExpandFileName(FileSystem.ExpandFileName(FileName)), ZazFileSystem::GetErrorMessage(code)});
      if (code == os::errFileNotFound) throw EdwFileNotFoundError(message);
      throw EFOpenError(message);
    }
  }
}

// The file name stays empty here, so a lock error from such a stream shows no name. Reading starts
// at position 0, wherever the handle was used before.
ZazFileSystemStream::ZazFileSystemStream(std::int32_t Handle, ZazFileSystem& FileSystem)
    : FHandle(Handle), FFileSystem(&FileSystem) {}

ZazFileSystemStream::~ZazFileSystemStream() {
  // After ReleaseHandle the handle is -1 and the file is left to its new owner.
  if (ZazFileSystem::IsValidHandle(FHandle)) FFileSystem->CloseFile(FHandle);
}

int64_t ZazFileSystemStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // The file system counts in 32 bits, so one call moves at most 2147483647 bytes; a caller
  // wanting more has to call again.
  const auto n = static_cast<std::int32_t>(std::min<int64_t>(Count, 0x7FFFFFFF));
  const std::int32_t got = FFileSystem->FileRead(FHandle, FPosition, Buffer, n);
  if (got <= 0) return 0;  // a failed read moves nothing (never the position backwards)
  FPosition += got;
  return got;
}

int64_t ZazFileSystemStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto n = static_cast<std::int32_t>(std::min<int64_t>(Count, 0x7FFFFFFF));
  const std::int32_t put = FFileSystem->FileWrite(FHandle, FPosition, Buffer, n);
  // A failed write reports 0 and leaves the position alone; a short one advances it by what was
  // really written.
  if (put <= 0) return 0;
  FPosition += put;
  return put;
}

// Only the position changes, without a range check: it may end up negative or past the end. With a
// size of 100, -10 from the end gives 90.
int64_t ZazFileSystemStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soFromBeginning: FPosition = Offset; break;
    case soFromCurrent: FPosition += Offset; break;
    case soFromEnd: FPosition = FFileSystem->GetFileSize(FHandle) + Offset; break;
  }
  return FPosition;
}

int64_t ZazFileSystemStream::GetSize() { return FFileSystem->GetFileSize(FHandle); }

bool ZazFileSystemStream::LockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) {
  // The stream counts in start and length, the file system in start and end: 10 bytes from 100
  // become 100 to 110.
  const std::int32_t r = FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite);
  if (r == 1) return true;
  if (r == 0) return false;
  throw EStreamError(Format(u"Cannot lock storage \"%s\"; error code = %d", {FFileName, r}));
}

void ZazFileSystemStream::UnlockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) {
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
}

// Tests by taking a write lock, which conflicts with readers' locks as well as writers'. The
// answer holds only for that moment, as another session may lock the range right after.
bool ZazFileSystemStream::IsRangeLocked(std::int64_t StartPos, std::int64_t Length) {
  // A range this stream holds already is refused by the trial (0): it is reported as locked
  // and the caller's lock stays in place.
  const std::int32_t r = FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, true);
  if (r <= 0) return true;
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, true);
  return false;
}

// --- In-memory file system ---------------------------------------------------------------------

ZazMemoryFileImpl& ZazMemoryFileImpl::Instance() {
  // Built on the first call; the language guarantees a single construction even when several
  // threads arrive together.
  static ZazMemoryFileImpl instance;
  return instance;
}
