#include "platform/os/OsFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/OsError.h"
#include "platform/os/OsPath.h"

namespace os {

namespace {

// Bytes of the reserved range: one shared lock each marks what an open file does or denies.
constexpr int64_t kMarkReadAccess = kShareRangeStart + 0;
constexpr int64_t kMarkWriteAccess = kShareRangeStart + 1;
constexpr int64_t kMarkDenyRead = kShareRangeStart + 2;
constexpr int64_t kMarkDenyWrite = kShareRangeStart + 3;
// Held exclusively for the moment of checking and taking the marks, or of deleting.
constexpr int64_t kOpenMutex = kShareRangeStart + 8;

struct Range {
  int64_t start;
  int64_t length;
};

struct OpenFile {
  int access = 0;         // 0 read, 1 write, 2 read-write
  bool writable = false;  // the descriptor is open for writing (exclusive locks possible)
  std::string path;       // the native path the file was opened by
  dev_t dev = 0;
  ino_t ino = 0;
  std::mutex lockMutex;
  std::vector<Range> locks;
};

std::shared_mutex gTableMutex;
std::unordered_map<int, std::shared_ptr<OpenFile>> gTable;

std::shared_ptr<OpenFile> lookup(int handle) {
  std::shared_lock lock(gTableMutex);
  auto it = gTable.find(handle);
  if (it == gTable.end()) return nullptr;
  return it->second;
}

int ofdLock(int fd, int cmd, short type, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  int r;
  do {
    r = ::fcntl(fd, cmd, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

// True when another open file holds any lock on the range.
bool heldByOther(int fd, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Holds the open-mutex of a file for its lifetime (nothing when the descriptor is read-only).
class OpenMutex {
 public:
  OpenMutex(int fd, bool writable) : fd_(fd), held_(false) {
    if (writable) held_ = ofdLock(fd_, F_OFD_SETLKW, F_WRLCK, kOpenMutex, 1) == 0;
  }
  ~OpenMutex() {
    if (held_) ofdLock(fd_, F_OFD_SETLK, F_UNLCK, kOpenMutex, 1);
  }
  OpenMutex(const OpenMutex&) = delete;
  OpenMutex& operator=(const OpenMutex&) = delete;

 private:
  int fd_;
  bool held_;
};

// Checks the share modes of the other opens of the file and takes this open's marks.
bool takeShareMarks(int fd, bool writable, int mode) {
  const int access = mode & 3;
  int share = mode & 0x70;
  if (share == fmShareCompat) share = fmShareExclusive;
  const bool reads = access == fmOpenRead || access == fmOpenReadWrite;
  const bool writes = access == fmOpenWrite || access == fmOpenReadWrite;
  const bool denyRead = share == fmShareExclusive || share == fmShareDenyRead;
  const bool denyWrite = share == fmShareExclusive || share == fmShareDenyWrite;

  OpenMutex mutex(fd, writable);
  if ((reads && heldByOther(fd, kMarkDenyRead, 1)) || (writes && heldByOther(fd, kMarkDenyWrite, 1)) ||
      (denyRead && heldByOther(fd, kMarkReadAccess, 1)) || (denyWrite && heldByOther(fd, kMarkWriteAccess, 1))) {
    setLastError(errSharingViolation);
    return false;
  }
  const struct {
    bool on;
    int64_t at;
  } marks[] = {{reads, kMarkReadAccess}, {writes, kMarkWriteAccess}, {denyRead, kMarkDenyRead},
               {denyWrite, kMarkDenyWrite}};
  for (const auto& m : marks) {
    if (m.on && ofdLock(fd, F_OFD_SETLK, F_RDLCK, m.at, 1) != 0) {
      // A file system without byte-range locks still opens its files (unshared checks are
      // then impossible); every later lock request reports the failure.
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
      setLastErrorFromErrno();
      return false;
    }
  }
  return true;
}

bool parentExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setOpenError(int e, const std::string& path) {
  if (e == ENOENT && !parentExists(path))
    setLastError(errPathNotFound);
  else
    setLastErrorFromErrno(e);
}

int openCommon(const String& path, int mode, bool create) {
  const int access = mode & 3;
  if (access == 3) {
    setLastError(errInvalidParameter);
    return -1;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string native = resolveCase(nativePath(path));
    if (native.empty()) {
      setLastError(errPathNotFound);
      return -1;
    }
    bool writable = true;
    int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0 && !create && access == fmOpenRead && (errno == EACCES || errno == EROFS)) {
      writable = false;
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
      setOpenError(errno, native);
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      setLastError(errAccessDenied);
      return -1;
    }
    if (!takeShareMarks(fd, writable, mode)) {
      ::close(fd);
      return -1;
    }
    // The last user may have deleted (or replaced) the file between our open and our marks.
    struct stat now;
    if (::stat(native.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    if (create && ::ftruncate(fd, 0) != 0) {
      setLastErrorFromErrno();
      ::close(fd);
      return -1;
    }
    auto entry = std::make_shared<OpenFile>();
    entry->access = access;
    entry->writable = writable;
    entry->path = native;
    entry->dev = st.st_dev;
    entry->ino = st.st_ino;
    {
      std::unique_lock lock(gTableMutex);
      gTable[fd] = std::move(entry);
    }
    setLastError(errSuccess);
    return fd;
  }
  setLastError(errSharingViolation);
  return -1;
}

// Opens a file only to learn whether some handle has it open; deletes or renames it under
// the open-mutex so that no open slips in between. The path is checked to name the file
// that was examined once the mutex is held: otherwise another process deleted it and made a
// new one meanwhile, which the action must not remove from under its users.
template <typename Action>
bool whileNotOpen(const std::string& native, Action action) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
    bool writable = true;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      writable = false;
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == EISDIR) {
        setLastError(errAccessDenied);
        return false;
      }
      return action();  // nothing to learn: let the operation report its own error
    }
    bool ok = false;
    bool replaced = false;
    {
      OpenMutex mutex(fd, writable);
      struct stat examined, named;
      if (::fstat(fd, &examined) != 0 || ::stat(native.c_str(), &named) != 0 || examined.st_dev != named.st_dev ||
          examined.st_ino != named.st_ino) {
        replaced = true;
      } else if (heldByOther(fd, kMarkReadAccess, 2)) {
        setLastError(errSharingViolation);
      } else {
        ok = action();
      }
    }
    ::close(fd);
    if (!replaced) return ok;
  }
  setLastError(errSharingViolation);
  return false;
}

}  // namespace

int fileOpen(const String& path, int mode) { return openCommon(path, mode, false); }

int fileCreate(const String& path) { return openCommon(path, fmOpenReadWrite | fmShareExclusive, true); }

int64_t fileRead(int handle, int64_t pos, void* data, int64_t count) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return -1;
  }
  if (f->access == fmOpenWrite) {
    setLastError(errAccessDenied);
    return -1;
  }
  if (pos < 0 || count < 0) {
    setLastError(pos < 0 ? errNegativeSeek : errInvalidParameter);
    return -1;
  }
  int64_t done = 0;
  char* p = static_cast<char*>(data);
  while (done < count) {
    const ssize_t r = ::pread(handle, p + done, static_cast<size_t>(count - done), static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      return done > 0 ? done : -1;
    }
    if (r == 0) break;
    done += r;
  }
  setLastError(errSuccess);
  return done;
}

int64_t fileWrite(int handle, int64_t pos, const void* data, int64_t count) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return -1;
  }
  if (f->access == fmOpenRead) {
    setLastError(errAccessDenied);
    return -1;
  }
  if (pos < 0 || count < 0) {
    setLastError(pos < 0 ? errNegativeSeek : errInvalidParameter);
    return -1;
  }
  int64_t done = 0;
  const char* p = static_cast<const char*>(data);
  while (done < count) {
    const ssize_t r = ::pwrite(handle, p + done, static_cast<size_t>(count - done), static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      return done > 0 ? done : -1;
    }
    if (r == 0) {
      setLastError(errDiskFull);
      return done;
    }
    done += r;
  }
  setLastError(errSuccess);
  return done;
}

int64_t fileSize(int handle) {
  if (!lookup(handle)) {
    setLastError(errInvalidHandle);
    return -1;
  }
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    setLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool fileTruncate(int handle, int64_t size) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (f->access == fmOpenRead) {
    setLastError(errAccessDenied);
    return false;
  }
  if (size < 0) {
    setLastError(errNegativeSeek);
    return false;
  }
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool fileFlush(int handle) {
  if (!lookup(handle)) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (::fdatasync(handle) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool syncFolderOf(const String& path) {
  const std::string native = resolveCase(nativePath(path));
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    setLastError(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : errorFromErrno(errno));
    return false;
  }
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const int e = errno;
  ::close(fd);
  if (r != 0) {
    setLastErrorFromErrno(e);
    return false;
  }
  setLastError(errSuccess);
  return true;
}

bool fileClose(int handle) {
  std::shared_ptr<OpenFile> entry;
  {
    std::unique_lock lock(gTableMutex);
    auto it = gTable.find(handle);
    if (it == gTable.end()) {
      setLastError(errInvalidHandle);
      return false;
    }
    entry = std::move(it->second);
    gTable.erase(it);
  }
  // Closing the descriptor drops every lock of this open file, share marks included.
  if (::close(handle) != 0 && errno != EINTR) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool isOpenHandle(int handle) { return lookup(handle) != nullptr; }

bool lockRange(int handle, int64_t start, int64_t length) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (start < 0 || length <= 0 || length > kShareRangeStart || start > kShareRangeStart - length) {
    setLastError(errInvalidParameter);
    return false;
  }
  std::lock_guard guard(f->lockMutex);
  for (const Range& r : f->locks) {
    if (start < r.start + r.length && r.start < start + length) {
      setLastError(errLockViolation);
      return false;
    }
  }
  if (ofdLock(handle, F_OFD_SETLK, f->writable ? F_WRLCK : F_RDLCK, start, length) != 0) {
    const int e = errno;
    setLastError(e == EAGAIN || e == EACCES ? errLockViolation : errorFromErrno(e));
    return false;
  }
  f->locks.push_back({start, length});
  setLastError(errSuccess);
  return true;
}

bool unlockRange(int handle, int64_t start, int64_t length) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  std::lock_guard guard(f->lockMutex);
  for (auto it = f->locks.begin(); it != f->locks.end(); ++it) {
    if (it->start == start && it->length == length) {
      if (ofdLock(handle, F_OFD_SETLK, F_UNLCK, start, length) != 0) {
        setLastErrorFromErrno();
        return false;
      }
      f->locks.erase(it);
      setLastError(errSuccess);
      return true;
    }
  }
  setLastError(errNotLocked);
  return false;
}

bool handleNamesFile(int handle) {
  auto f = lookup(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  struct stat st;
  return ::stat(f->path.c_str(), &st) == 0 && st.st_dev == f->dev && st.st_ino == f->ino;
}

bool deleteFile(const String& path) {
  const std::string native = resolveCase(nativePath(path));
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    setLastError(errAccessDenied);
    return false;
  }
  return whileNotOpen(native, [&] {
    if (::unlink(native.c_str()) == 0) return true;
    setOpenError(errno, native);
    return false;
  });
}

bool renameFile(const String& oldPath, const String& newPath) {
  const std::string from = resolveCase(nativePath(oldPath));
  const std::string to = resolveCase(nativePath(newPath));
  struct stat src, dst;
  if (::lstat(from.c_str(), &src) != 0) {
    setOpenError(errno, from);
    return false;
  }
  const bool sameFile = ::lstat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  // A change of case only renames the file onto the name it is found by already.
  const std::string target = sameFile ? nativePath(newPath) : to;
  auto doRename = [&] {
    const int r = sameFile ? ::rename(from.c_str(), target.c_str())
                           : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (r == 0) return true;
    setOpenError(errno, target);
    return false;
  };
  if (S_ISDIR(src.st_mode)) return doRename();
  return whileNotOpen(from, doRename);
}

}  // namespace os
