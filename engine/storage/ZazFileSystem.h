#pragma once
// The file-system interface through which the engine reaches every file it touches: paths
// relative to the file system, integer handles, reads and writes at explicit 64-bit
// positions, byte-range locks and directory searches. Implemented for the operating
// system's files (ZazOSFileSystem) and for the files inside one container file.
//
// ZazFileSystemStream adapts one file of any file system to the platform's stream with
// byte-range locks.

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/os/OsPath.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

class ZazVirtualDirectory;

// A directory search record. The first fields are those of the platform's search; the last
// three are the search state of the container's find. Initialise empty before
// FindFirstFile and pass to FindFileClose after every FindFirstFile.
struct ZazFindFileRec : os::SearchRec {
  std::int32_t DirIndex = 0;
  ZazVirtualDirectory* VirtDir = nullptr;
  String PathPattern;  // at most 255 characters
};

// Open modes of OpenFile are the platform's file modes (fmOpenRead, fmShareDenyNone, ...);
// ZazFileSystemStream takes fmCreate (0xFF00) to create the file.

class ZazFileSystem : public TObject {
 public:
  ZazFileSystem() = default;
  ZazFileSystem(const ZazFileSystem&) = delete;
  ZazFileSystem& operator=(const ZazFileSystem&) = delete;

  virtual String BaseDirectory() const;
  virtual std::int32_t PageSize() const = 0;
  virtual void SetPageSize(std::int32_t Value) = 0;
  virtual void SetLastErrorCode(std::int32_t Code) = 0;
  virtual void Open();
  virtual void Close();
  virtual bool SupportsExclusiveFiles() = 0;
  virtual std::int32_t GetLastError() = 0;
  virtual std::int32_t CreateFile(const String& FilePath) = 0;
  virtual std::int32_t OpenFile(const String& FilePath, std::int32_t Mode) = 0;
  virtual std::int32_t FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) = 0;
  virtual std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) = 0;
  virtual std::int64_t GetFileSize(std::int32_t Handle) = 0;
  virtual void SetFileSize(std::int32_t Handle, std::int64_t Size) = 0;
  virtual bool EndOfFile(std::int32_t Handle, std::int64_t Pos) = 0;
  virtual void CloseFile(std::int32_t Handle) = 0;
  // 1 locked, 0 held by someone else, any other value an error code.
  virtual std::int32_t LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) = 0;
  virtual void UnlockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) = 0;
  virtual bool CreateDir(const String& DirPath) = 0;
  virtual bool RemoveDir(const String& DirPath) = 0;
  virtual bool FindFirstFile(const String& Path, std::int32_t Attr, ZazFindFileRec& FindFileRec) = 0;
  virtual bool FindNextFile(ZazFindFileRec& FindFileRec) = 0;
  virtual void FindFileClose(ZazFindFileRec& FindFileRec) = 0;
  virtual bool DeleteFile(const String& FileName) = 0;
  virtual std::int32_t Clear() = 0;
  virtual bool RenameFile(const String& OldName, const String& NewName) = 0;
  virtual String ExpandFileName(const String& FileName) = 0;
  virtual bool ForcePath(const String& DirPath);
  // Opens the file with Mode, creating it empty first when it does not exist; an existing
  // file keeps what it holds. The handle, or an invalid one with the last error. Files that
  // several sessions create and share (lock and record-move files) are opened this way, so
  // that the first session needs no separate creation.
  virtual std::int32_t openOrCreateFile(const String& FilePath, std::int32_t Mode);
  // Whether the name Handle was opened by still names the file it opened: false when the
  // file was deleted (or replaced) since. Code that opens a shared file which its last user
  // deletes (lock and record-move files) checks this after taking its lock and opens again
  // when it is false. Files inside a container cannot vanish that way.
  virtual bool handleNamesFile(std::int32_t Handle);
  // Whether a file keeps its name while a handle of this file system has it open: its open
  // answers only a handle on the file the name named once the open was made, and deleting or
  // renaming it is refused until every handle is closed. handleNamesFile is then true for as
  // long as the handle is open and needs no asking.
  virtual bool keepsNamesOfOpenFiles() const { return false; }
  // Closes Handle and deletes FileName, the file it has open, as CloseFile and DeleteFile
  // would one after the other (the delete refused while another handle has the file open).
  // A file system that can delete through the open handle does so without opening the file
  // again. True when the file was deleted.
  virtual bool closeAndDeleteFile(std::int32_t Handle, const String& FileName);
  // Whether closing a handle drops the byte-range locks it holds, so that a close that
  // follows at once needs no unlock before it. The operating system's files do.
  virtual bool closeDropsLocks() const { return false; }
  // Whether deleteOpenFile can delete a file through a handle that stays open.
  virtual bool deletesOpenFiles() const { return false; }
  // Deletes FileName, the file Handle has open, through the handle as closeAndDeleteFile
  // does, but leaves the handle open: after a delete no open reaches the file any more, and
  // after a refusal (false with the last error) the file is as it was. The caller closes it.
  // A file system that cannot (see deletesOpenFiles) answers false and deletes nothing.
  virtual bool deleteOpenFile(std::int32_t, const String&) { return false; }
  // Opens the file of Handle (named FilePath, opened with Mode) afresh, so that its size
  // reaches its entry in the folder, and answers the new handle; Handle is closed only once
  // the new open succeeded. -1 with the last error when it fails, Handle then still open.
  // The operating system's files keep their share mode and locks across it.
  virtual std::int32_t reopenFile(std::int32_t Handle, const String& FilePath, std::int32_t Mode);
  // Writes the file's data through to the disk (not only to the operating system's cache);
  // false with the last error when the disk refuses. Files with nothing below them to reach
  // answer true.
  virtual bool flushFile(std::int32_t Handle);
  // Makes the creation, renaming or deletion of FileName in its folder durable, so that a
  // file other workstations saw does not vanish (or come back) after a power cut; false with
  // the last error when the folder cannot be synced. Call it after the operation itself.
  virtual bool syncFolderOf(const String& FileName);
  // Whether SetFileSize only ever shortens a file and the file grows only by the writes into
  // it, so that a caller who knows the file cannot be longer than Size may leave the call out.
  // A container's files take their size from SetFileSize both ways.
  virtual bool setFileSizeOnlyCuts() const { return false; }
  // The size the file of Handle had when it was opened, for a caller that needs the size
  // right after opening it (nothing written through the handle yet), or -1 when the file
  // system does not know it: GetFileSize answers then.
  virtual std::int64_t sizeAtOpen(std::int32_t) { return -1; }
  // Releases with one request every range Handle locked (through LockFile) that lies between
  // StartPos and EndPos, as UnlockFile would one by one; false, with nothing released, when
  // the file system cannot (this one never can) or no such range is held, or a held range lies
  // partly within the span: the caller then unlocks its ranges one by one.
  virtual bool unlockSpan(std::int32_t, std::int64_t, std::int64_t) { return false; }
  // One piece of fileWriteRun: Count bytes at Data.
  struct WritePiece {
    const void* Data;
    std::int32_t Count;
  };
  // Writes the pieces one after another from Pos on, as if joined; the count written, fewer
  // (down to -1 before the first byte) on an error with the last error. This one writes piece
  // by piece through FileWrite and stops after a short piece; a file system that can gather
  // the pieces into fewer calls does so.
  virtual std::int64_t fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                                    std::int32_t Count);

  std::int32_t LastError() { return GetLastError(); }
  bool PhysicallyExclusive() const { return FPhysicallyExclusive; }
  void SetPhysicallyExclusive(bool Value) { FPhysicallyExclusive = Value; }
  // A number that no other file-system object of the process has had or will have. The page
  // cache tells the files of two file systems apart by it: an object's address may be given
  // to a new file system once the object is gone, a serial number never comes back.
  std::uint64_t Serial() const { return FSerial; }

  // The text of an error code: below 1000 the operating system's text, 1000 "No locking
  // support", above "Unknown reason".
  static String GetErrorMessage(std::int32_t ErrorCode);
  static bool IsValidHandle(std::int32_t Handle) { return Handle >= 0; }
  // True also, with the last error os::errLockViolation left, when the file system was busy
  // (a container whose lock another process kept for all the tries): no answer, the file may
  // be there.
  bool FileExists(const String& FileName);
  bool DirectoryExists(const String& DirName);
  // Copies one file within this file system; onto an existing directory the copy keeps the
  // source's name.
  bool CopyFile(const String& Source, const String& Target);
  // Copies the directory tree SrcDirName of FileSystem into DstDirName of this one.
  void CopyFrom(ZazFileSystem& FileSystem, const String& SrcDirName, const String& DstDirName);

 protected:
  bool FPhysicallyExclusive = false;

 private:
  static std::uint64_t nextSerial();
  const std::uint64_t FSerial = nextSerial();
};

// Raised by ZazFileSystemStream when the file to open does not exist.
class EdwFileNotFoundError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

// Raised by ZazFileSystemStream when the file to create exists already.
class EdwFileAlreadyExistsError : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

// One file of a file system as a stream, with byte-range locks. Owns its handle.
class ZazFileSystemStream : public TStream {
 public:
  // Mode fmCreate (0xFF00) creates the file, any other mode opens it with that mode.
  ZazFileSystemStream(const String& FileName, std::int32_t Mode, ZazFileSystem& FileSystem);
  // Wraps a handle that is open already; the stream then owns it.
  ZazFileSystemStream(std::int32_t Handle, ZazFileSystem& FileSystem);
  ~ZazFileSystemStream() override;
  ZazFileSystemStream(const ZazFileSystemStream&) = delete;
  ZazFileSystemStream& operator=(const ZazFileSystemStream&) = delete;

  static std::unique_ptr<ZazFileSystemStream> CreateFromHandle(std::int32_t Handle, ZazFileSystem& FileSystem) {
    return std::make_unique<ZazFileSystemStream>(Handle, FileSystem);
  }

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

  // True when locked, false when someone else holds a byte of the range; raises
  // EStreamError for any other answer of the file system.
  bool LockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite);
  void UnlockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite);
  // See ZazFileSystem::unlockSpan.
  bool UnlockSpan(std::int64_t StartPos, std::int64_t Length) {
    return FFileSystem->unlockSpan(FHandle, StartPos, StartPos + Length);
  }
  // Whether somebody holds a byte of the range; never frees a lock this stream holds.
  bool IsRangeLocked(std::int64_t StartPos, std::int64_t Length);
  // See ZazFileSystem::handleNamesFile.
  bool handleNamesFile() { return FFileSystem->handleNamesFile(FHandle); }

  const String& FileName() const { return FFileName; }
  std::int32_t Handle() const { return FHandle; }
  // Gives the handle up to the caller, who closes it; the stream is closed afterwards.
  std::int32_t ReleaseHandle() { return std::exchange(FHandle, -1); }

 private:
  String FFileName;
  std::int32_t FHandle = -1;
  std::int64_t FPosition = 0;
  ZazFileSystem* FFileSystem;
};

// The in-memory file system exists as a process-wide object without operations.
class ZazMemoryDirectory : public TStringList {
 public:
  ZazMemoryDirectory() {
    SetCaseSensitive(false);
    SetOwnsObjects(true);
  }
};

class ZazMemoryFileImpl : public TObject {
 public:
  ZazMemoryFileImpl() : FRootDirectory(std::make_unique<ZazMemoryDirectory>()) {}
  // The one object of the process.
  static ZazMemoryFileImpl& Instance();

 private:
  char16_t FSlash = u'\\';
  TCriticalSection FCriticalSection;
  std::unique_ptr<ZazMemoryDirectory> FRootDirectory;
};
