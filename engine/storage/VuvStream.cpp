#include "engine/storage/VuvStream.h"

#include <cstring>
#include <utility>

#include "platform/os/OsError.h"
#include "platform/rtl/SyncObjs.h"

ZazFileSystemVuvStream::~ZazFileSystemVuvStream() { CloseHandle(); }

void ZazFileSystemVuvStream::CloseHandle() {
  if (ZazFileSystem::IsValidHandle(FHandle)) FFileSystem->CloseFile(FHandle);
  FHandle = -1;
}

bool ZazFileSystemVuvStream::EnsureOpen() {
  if (ZazFileSystem::IsValidHandle(FHandle)) return true;
  FHandle = FFileSystem->OpenFile(FFileName, FFileMode);
  if (ZazFileSystem::IsValidHandle(FHandle)) {
    FError = 0;
    return true;
  }
  FHandle = -1;
  // A file system that was busy (a container whose lock another process kept) answers a lock
  // conflict: the file may be there, and a later open may succeed. The error stays.
  const std::int32_t error = FFileSystem->GetLastError();
  FFileSystem->SetLastErrorCode(error);
  FError = error == os::errLockViolation ? 9 : 1;
  return false;
}

std::int16_t ZazFileSystemVuvStream::Fail(std::int16_t Code) {
  if (FFileSystem->GetLastError() == os::errLockViolation) {
    FError = 9;
  } else {
    FError = Code;
    // An unshared file stays open: its open tells other processes that it is in use (a log
    // whose writer lives), and closing it would let another open it as if nobody did.
    if (FLockCount == 0 && (FFileMode & 0xF0) != fmShareExclusive) CloseHandle();
  }
  return static_cast<std::int16_t>(-FError);
}

std::int16_t ZazFileSystemVuvStream::Reset(const String& Name, std::uint8_t Access) {
  FFileName = Name;
  FFileMode = Access;
  CloseHandle();
  FLockCount = 0;
  EnsureOpen();
  return static_cast<std::int16_t>(-FError);
}

std::int16_t ZazFileSystemVuvStream::OpenOrCreate(const String& Name, std::uint8_t Access) {
  FFileName = Name;
  FFileMode = Access;
  CloseHandle();
  FLockCount = 0;
  FHandle = FFileSystem->openOrCreateFile(Name, Access);
  if (!ZazFileSystem::IsValidHandle(FHandle)) {
    FHandle = -1;
    FError = 1;
    return -1;
  }
  FError = 0;
  return 0;
}

std::int16_t ZazFileSystemVuvStream::Rewrite(const String& Name, std::uint8_t Access, TVuvLowFileRights) {
  FFileName = Name;
  FFileMode = Access;
  CloseHandle();  // our own open would keep the file from being created anew
  FLockCount = 0;
  const std::int32_t created = FFileSystem->CreateFile(Name);
  if (!ZazFileSystem::IsValidHandle(created)) {
    FError = 3;
    return -3;
  }
  // The created file is open unshared for reading and writing. Asked for that, the stream keeps
  // the handle: closing and opening it again would leave a moment in which another process
  // could open the file and take it for one that nobody has open.
  if (Access == (fmOpenReadWrite | fmShareExclusive)) {
    FHandle = created;
    FError = 0;
    return 0;
  }
  FFileSystem->CloseFile(created);
  EnsureOpen();
  return static_cast<std::int16_t>(-FError);
}

std::int16_t ZazFileSystemVuvStream::Close() {
  if (ZazFileSystem::IsValidHandle(FHandle)) {
    CloseHandle();
    FError = 0;
  }
  FLockCount = 0;  // the handle's locks went with it
  return 0;
}

std::int16_t ZazFileSystemVuvStream::ReadNBytes(std::int64_t Ab, std::int32_t N, void* V, bool Encrypted) {
  if (!EnsureOpen()) return static_cast<std::int16_t>(-FError);
  const std::int32_t got = FFileSystem->FileRead(FHandle, Ab, V, N);
  if (got != N) return Fail(2);
  if (Encrypted && FEncryption) FEncryption->DecryptBlock(V, N);
  FError = 0;
  return 0;
}

std::int16_t ZazFileSystemVuvStream::WriteNBytes(std::int64_t Ab, std::int32_t N, const void* V, bool Encrypted) {
  if (!EnsureOpen()) return static_cast<std::int16_t>(-FError);
  const void* data = V;
  if (Encrypted && FEncryption && N > 0) {
    if (FEncryptBuffer.size() < static_cast<std::size_t>(N)) FEncryptBuffer.resize(static_cast<std::size_t>(N));
    std::memcpy(FEncryptBuffer.data(), V, static_cast<std::size_t>(N));
    FEncryption->EncryptBlock(FEncryptBuffer.data(), N);
    data = FEncryptBuffer.data();
  }
  const std::int32_t put = FFileSystem->FileWrite(FHandle, Ab, data, N);
  if (put != N) return Fail(3);
  FError = 0;
  return 0;
}

std::int16_t ZazFileSystemVuvStream::TestNBytes(std::int64_t Ab, std::int32_t N, const void* V) {
  return WriteNBytes(Ab, N, V, false);
}

std::int64_t ZazFileSystemVuvStream::Size() {
  if (!EnsureOpen()) return -FError;
  return FFileSystem->GetFileSize(FHandle);
}

std::int16_t ZazFileSystemVuvStream::Cut(std::int64_t Pos) {
  if (!EnsureOpen()) return static_cast<std::int16_t>(-FError);
  try {
    FFileSystem->SetFileSize(FHandle, Pos);
    FError = 0;
  } catch (const Exception&) {
    FError = 3;
  }
  return static_cast<std::int16_t>(-FError);
}

std::int16_t ZazFileSystemVuvStream::Erase() {
  // An open file goes through its handle, so that no other open comes between the close and
  // the delete.
  const std::int32_t handle = std::exchange(FHandle, -1);
  FLockCount = 0;
  const bool deleted = ZazFileSystem::IsValidHandle(handle) ? FFileSystem->closeAndDeleteFile(handle, FFileName)
                                                            : FFileSystem->DeleteFile(FFileName);
  FError = deleted ? 0 : 3;
  return static_cast<std::int16_t>(-FError);
}

std::int16_t ZazFileSystemVuvStream::Lock() {
  FError = 0;
  EnsureOpen();
  if (++FLockCount > 1) return 1;
  const bool writeLock = (FFileMode & 3) != 0;
  int tries = 0;
  for (;;) {
    const std::int32_t r = FFileSystem->LockFile(FHandle, 0, 1, writeLock);
    if (r > 0) {
      FError = 0;
      return 1;
    }
    if (r < 0) {
      FError = 6;
      return -6;
    }
    if (++tries > 1000) {
      FError = 9;
      return -9;
    }
    rtl::clock().sleep(static_cast<std::uint32_t>(100 + Random(100)));
  }
}

void ZazFileSystemVuvStream::Unlock() {
  if (FLockCount <= 0) return;
  if (FLockCount-- == 1) FFileSystem->UnlockFile(FHandle, 0, 1, (FFileMode & 3) != 0);
}

bool ZazFileSystemVuvStream::LockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) {
  return FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite) == 1;
}

void ZazFileSystemVuvStream::UnlockRange(std::int64_t StartPos, std::int64_t Length, bool ForWrite) {
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
}

bool ZazFileSystemVuvStream::IsRangeLocked(std::int64_t StartPos, std::int64_t Length) {
  const std::int32_t r = FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, true);
  if (r <= 0) return true;
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, true);
  return false;
}
