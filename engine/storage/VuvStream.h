#pragma once
// Block streams: files read and written in records at explicit positions, outside the page
// cache (the redo log, the record-move file, imports and exports). Failures are answered
// as negative 16-bit codes instead of exceptions, and the stream reopens its file by
// itself at the next operation after a failed read or write.
//
// Codes (the value of Error; operations return its negation): 0 success, 1 the file could
// not be opened, 2 a read failed, 3 a write, create, truncate or delete failed, 6 the lock
// operation reported an error, 9 a lock conflict (also an open or transfer that found the
// file system busy: a later try may succeed).

#include <cstdint>
#include <vector>

#include "engine/storage/ZazCryptor.h"
#include "engine/storage/ZazFileSystem.h"

enum TVuvLowFileRight : std::uint8_t {
  lfrReadUser,
  lfrWriteUser,
  lfrReadGroup,
  lfrWriteGroup,
  lfrReadOthers,
  lfrWriteOthers,
};
// A set of TVuvLowFileRight: bit n stands for the right of value n.
using TVuvLowFileRights = std::uint8_t;
constexpr TVuvLowFileRights lfrUserAndGroup = (1u << lfrReadUser) | (1u << lfrWriteUser) | (1u << lfrReadGroup) |
                                              (1u << lfrWriteGroup);

class TVuvStream : public TObject {
 public:
  std::int16_t Error() const { return FError; }
  // The cipher of Encrypted reads and writes (not owned); none unless the owner sets one.
  TVuvEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TVuvEncryption* Value) { FEncryption = Value; }

  virtual std::int16_t Reset(const String& Name, std::uint8_t Access) = 0;
  virtual std::int16_t Rewrite(const String& Name, std::uint8_t Access, TVuvLowFileRights Rights) = 0;
  virtual std::int16_t Close() = 0;
  virtual std::int16_t ReadNBytes(std::int64_t Ab, std::int32_t N, void* V, bool Encrypted) = 0;
  virtual std::int16_t WriteNBytes(std::int64_t Ab, std::int32_t N, const void* V, bool Encrypted) = 0;
  virtual std::int16_t TestNBytes(std::int64_t Ab, std::int32_t N, const void* V) = 0;
  virtual std::int64_t Size() = 0;
  virtual std::int16_t Cut(std::int64_t Pos) = 0;
  virtual std::int16_t Erase() = 0;
  virtual std::int16_t Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool LockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) = 0;
  virtual void UnlockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) = 0;
  virtual bool IsRangeLocked(std::int64_t StartPos, std::int64_t Length) = 0;

 protected:
  std::int16_t FError = 0;
  TVuvEncryption* FEncryption = nullptr;
  // Scratch space of enciphered writes; grows to the largest write.
  std::vector<std::uint8_t> FEncryptBuffer;
};

// A block stream over one file of a ZazFileSystem.
class ZazFileSystemVuvStream : public TVuvStream {
 public:
  explicit ZazFileSystemVuvStream(ZazFileSystem& FileSystem) : FFileSystem(&FileSystem) {}
  ~ZazFileSystemVuvStream() override;
  ZazFileSystemVuvStream(const ZazFileSystemVuvStream&) = delete;
  ZazFileSystemVuvStream& operator=(const ZazFileSystemVuvStream&) = delete;

  std::int16_t Reset(const String& Name, std::uint8_t Access) override;
  std::int16_t Rewrite(const String& Name, std::uint8_t Access, TVuvLowFileRights Rights) override;
  // Reset, creating the file empty first when it does not exist (an existing one keeps what
  // it holds).
  std::int16_t OpenOrCreate(const String& Name, std::uint8_t Access);
  std::int16_t Close() override;
  std::int16_t ReadNBytes(std::int64_t Ab, std::int32_t N, void* V, bool Encrypted) override;
  std::int16_t WriteNBytes(std::int64_t Ab, std::int32_t N, const void* V, bool Encrypted) override;
  std::int16_t TestNBytes(std::int64_t Ab, std::int32_t N, const void* V) override;
  std::int64_t Size() override;
  std::int16_t Cut(std::int64_t Pos) override;
  std::int16_t Erase() override;
  // Locks the first byte of the file; nested calls only count. Retries a lock held by
  // another up to 1000 times, 100 to 199 ms apart (on the run-time layer's clock).
  std::int16_t Lock() override;
  void Unlock() override;
  bool LockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) override;
  void UnlockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) override;
  bool IsRangeLocked(std::int64_t StartPos, std::int64_t Length) override;

  bool IsOpen() const { return ZazFileSystem::IsValidHandle(FHandle); }
  // Writes the file's data through to the disk; false when it is not open or the disk refuses.
  bool syncToDisk() { return IsOpen() && FFileSystem->flushFile(FHandle); }
  const String& FileName() const { return FFileName; }
  std::int32_t FileMode() const { return FFileMode; }
  std::int32_t Handle() const { return FHandle; }
  std::int32_t LockCount() const { return FLockCount; }
  // Gives the handle (and its locks) up to the caller, who closes it; the stream is closed
  // afterwards. An invalid handle when none is open.
  std::int32_t ReleaseHandle() {
    FLockCount = 0;
    const std::int32_t handle = FHandle;
    FHandle = -1;
    return handle;
  }

 private:
  // Opens the stored name with the stored mode when no handle is open.
  bool EnsureOpen();
  void CloseHandle();
  // After a failed transfer: code 9 for a lock violation, else Code, closing the handle
  // (unless the whole-file lock is held, which closing would drop unnoticed).
  std::int16_t Fail(std::int16_t Code);

  ZazFileSystem* FFileSystem;
  std::int32_t FHandle = -1;
  String FFileName;
  std::int32_t FFileMode = 0;
  std::int32_t FLockCount = 0;
};
