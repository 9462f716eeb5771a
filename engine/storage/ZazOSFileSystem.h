#pragma once
// The operating system's files below a base directory. Handles are the operating system's
// file handles; share modes, locks, case-insensitive names and error numbers come from the
// operating-system layer (platform/os). The last error is kept per thread.

#include "engine/storage/ZazFileSystem.h"

class ZazOSFileSystem : public ZazFileSystem {
 public:
  ZazOSFileSystem() = default;

  String BaseDirectory() const override { return FBaseDirectory; }
  // Stored exactly as given; every path is resolved against it (an empty one leaves paths
  // as they stand).
  void SetBaseDirectory(const String& Value) { FBaseDirectory = Value; }

  std::int32_t PageSize() const override { return 8192; }
  void SetPageSize(std::int32_t) override {}
  void SetLastErrorCode(std::int32_t Code) override;
  bool SupportsExclusiveFiles() override { return true; }
  std::int32_t GetLastError() override;
  std::int32_t CreateFile(const String& FilePath) override;
  std::int32_t OpenFile(const String& FilePath, std::int32_t Mode) override;
  std::int32_t openOrCreateFile(const String& FilePath, std::int32_t Mode) override;
  std::int32_t FileRead(std::int32_t Handle, std::int64_t Pos, void* Data, std::int32_t Count) override;
  std::int32_t FileWrite(std::int32_t Handle, std::int64_t Pos, const void* Data, std::int32_t Count) override;
  std::int64_t fileWriteRun(std::int32_t Handle, std::int64_t Pos, const WritePiece* Pieces,
                            std::int32_t Count) override;
  std::int64_t GetFileSize(std::int32_t Handle) override;
  void SetFileSize(std::int32_t Handle, std::int64_t Size) override;
  bool EndOfFile(std::int32_t Handle, std::int64_t Pos) override;
  void CloseFile(std::int32_t Handle) override;
  std::int32_t LockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) override;
  void UnlockFile(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos, bool WriteLock) override;
  bool CreateDir(const String& DirPath) override;
  bool RemoveDir(const String& DirPath) override;
  bool FindFirstFile(const String& Path, std::int32_t Attr, ZazFindFileRec& FindFileRec) override;
  bool FindNextFile(ZazFindFileRec& FindFileRec) override;
  void FindFileClose(ZazFindFileRec& FindFileRec) override;
  bool DeleteFile(const String& FileName) override;
  std::int32_t Clear() override { return 0; }
  bool RenameFile(const String& OldName, const String& NewName) override;
  String ExpandFileName(const String& FileName) override;
  bool handleNamesFile(std::int32_t Handle) override;
  bool closeAndDeleteFile(std::int32_t Handle, const String& FileName) override;
  bool closeDropsLocks() const override { return true; }
  bool deletesOpenFiles() const override { return true; }
  bool deleteOpenFile(std::int32_t Handle, const String& FileName) override;
  // Keeps the handle's number, share mode and locks (FilePath and Mode are those it has).
  std::int32_t reopenFile(std::int32_t Handle, const String& FilePath, std::int32_t Mode) override;
  bool flushFile(std::int32_t Handle) override;
  bool syncFolderOf(const String& FileName) override;
  bool setFileSizeOnlyCuts() const override { return true; }
  bool keepsNamesOfOpenFiles() const override { return true; }
  std::int64_t sizeAtOpen(std::int32_t Handle) override;
  bool unlockSpan(std::int32_t Handle, std::int64_t StartPos, std::int64_t EndPos) override;

 private:
  String FBaseDirectory;
};
