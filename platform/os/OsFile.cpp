#include "platform/os/OsFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/OsError.h"
#include "platform/os/OsFileScatter.h"
#include "platform/os/OsNames.h"
#include "platform/os/OsPath.h"
#include "platform/rtl/SyncObjs.h"

namespace os {

namespace {

// Bytes of the reserved range: one shared lock each marks what an open file does or denies.
constexpr int64_t kMarkReadAccess = kShareRangeStart + 0;
constexpr int64_t kMarkWriteAccess = kShareRangeStart + 1;
constexpr int64_t kMarkDenyRead = kShareRangeStart + 2;
constexpr int64_t kMarkDenyWrite = kShareRangeStart + 3;
// Held (shared) by a delete or rename from before it looks for open handles until the file
// is gone; an open that meets it starts again.
constexpr int64_t kMarkRemoving = kShareRangeStart + 4;
// Held exclusively by a descriptor open for writing for the moment of taking and checking
// the marks once a first try without it met somebody, or of deleting or renaming, so that
// writers never refuse one another at once. Every first try looks at it as well.
constexpr int64_t kOpenMutex = kShareRangeStart + 8;
// How long the open mutex is tried before the open, delete or rename gives up with 32.
constexpr uint32_t kOpenMutexWait = 1000;

struct Range {
  int64_t start;
  int64_t length;
};

// Forks seen by this process: gForks counts the children it forked, gChildOf the forks that
// made it (or a parent of it) a child. A child shares the open files of its parent: their
// locks then outlive a close in the parent until the child closes its copy too. A close in
// the child leaves them to the parent, which holds them.
std::atomic<uint64_t> gForks{0};
std::atomic<uint64_t> gChildOf{0};

void watchForks() {
  static const bool watched = [] {
    ::pthread_atfork(nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); },
                     [] { gChildOf.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)watched;
}

struct OpenFile {
  // gForks and gChildOf at the open: the same gChildOf and another gForks at the close tell
  // that this process opened the file and forked a child since.
  uint64_t forks = (watchForks(), gForks.load(std::memory_order_relaxed));
  uint64_t childOf = gChildOf.load(std::memory_order_relaxed);
  int mode = 0;           // the open mode (access and share mode)
  int access = 0;         // 0 read, 1 write, 2 read-write
  bool writable = false;  // the descriptor is open for writing (exclusive locks possible)
  std::string path;       // the native path the file was opened by
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t openSize = -1;  // the size the open saw once its share marks were held
  std::mutex lockMutex;
  std::vector<Range> locks;
};

// The open files by handle. A handle is its descriptor's number, so the table is a tree of
// fixed arrays indexed by the number's bits (2^11 by 2^10 by 2^10 slots cover every descriptor
// number). Arrays once made stay for the life of the process, so finding a handle's slot takes
// no lock, only atomic loads.
//
// A call on a handle counts itself among the slot's users for as long as it uses the open file
// (its record and its descriptor). A close takes the record out of the slot first, so calls that
// come later answer 6, then waits until the users it may have met are gone before it frees the
// record and closes the descriptor. So a call never meets a freed record, and never reaches,
// through a number closed under it, a descriptor that another open has taken meanwhile; nor
// does a call keep the closed open file (and with it its share marks) alive in the kernel
// beyond the close.
struct Slot {
  std::atomic<OpenFile*> file{nullptr};
  std::atomic<uint32_t> users{0};
};

constexpr int kLeafBits = 10;
constexpr int kMiddleBits = 10;
constexpr int kTopBits = 31 - kLeafBits - kMiddleBits;

struct Leaf {
  Slot slots[1 << kLeafBits];
};
struct Middle {
  std::atomic<Leaf*> leaves[1 << kMiddleBits] = {};
};

std::atomic<Middle*> gTop[1 << kTopBits] = {};
std::mutex gGrowMutex;  // held while an open adds an array to the tree

// The slot of Handle, or null when no handle of that number was ever open.
inline Slot* slotOf(int handle) {
  if (handle < 0) return nullptr;
  const Middle* middle = gTop[handle >> (kLeafBits + kMiddleBits)].load(std::memory_order_acquire);
  if (!middle) return nullptr;
  Leaf* leaf = middle->leaves[(handle >> kLeafBits) & ((1 << kMiddleBits) - 1)].load(std::memory_order_acquire);
  if (!leaf) return nullptr;
  return &leaf->slots[handle & ((1 << kLeafBits) - 1)];
}

// The slot of Handle, making the arrays it lies in when they are missing.
Slot& makeSlotOf(int handle) {
  if (Slot* slot = slotOf(handle)) return *slot;
  std::lock_guard guard(gGrowMutex);
  std::atomic<Middle*>& top = gTop[handle >> (kLeafBits + kMiddleBits)];
  Middle* middle = top.load(std::memory_order_acquire);
  if (!middle) {
    middle = new Middle;
    top.store(middle, std::memory_order_release);
  }
  std::atomic<Leaf*>& at = middle->leaves[(handle >> kLeafBits) & ((1 << kMiddleBits) - 1)];
  Leaf* leaf = at.load(std::memory_order_acquire);
  if (!leaf) {
    leaf = new Leaf;
    at.store(leaf, std::memory_order_release);
  }
  return leaf->slots[handle & ((1 << kLeafBits) - 1)];
}

// The open file of a handle, held for the life of this object (null when the handle is not open).
class FileRef {
 public:
  explicit FileRef(int handle) : slot_(slotOf(handle)) {
    if (!slot_) return;
    // Counting in before looking, both in one total order with the close's taking out and its
    // look at the users: a record seen here is one the close waits for.
    slot_->users.fetch_add(1, std::memory_order_seq_cst);
    file_ = slot_->file.load(std::memory_order_seq_cst);
    if (!file_) release();
  }
  ~FileRef() { release(); }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;

  explicit operator bool() const { return file_ != nullptr; }
  OpenFile* operator->() const { return file_; }
  // Lets the record go before the end of the scope (a close of the same handle waits for it).
  void release() {
    if (slot_) slot_->users.fetch_sub(1, std::memory_order_release);
    slot_ = nullptr;
    file_ = nullptr;
  }

 private:
  Slot* slot_;
  OpenFile* file_ = nullptr;
};

void pause(int attempt);

// Waits until the calls that counted themselves in before the slot's record went out (and may
// still use it) are gone.
void waitForUsers(const Slot& slot) {
  for (int attempt = 0; slot.users.load(std::memory_order_seq_cst) != 0; ++attempt) pause(attempt);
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

// True when the errno of a lock call says the file system offers no byte-range locks.
bool noLockSupport(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == EINVAL || e == ENOSYS; }

// The error number of a failed lock call.
int lockError(int e) {
  if (e == EAGAIN || e == EACCES) return errLockViolation;
  return noLockSupport(e) ? errNoLockingSupport : errorFromErrno(e);
}

enum class Probe { Free, Held, Failed };

// Whether another open file holds any lock on the range. Failed (with the last error set,
// 1000 when the file system has no locks) when the question cannot be answered: a caller
// must then not act as if the range were free.
Probe probe(int fd, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_GETLK, &fl);
  } while (r < 0 && errno == EINTR);
  if (r != 0) {
    setLastError(lockError(errno));
    return Probe::Failed;
  }
  return fl.l_type != F_UNLCK ? Probe::Held : Probe::Free;
}

// A short pause between two attempts: the first ones only yield the processor.
void pause(int attempt) {
  if (attempt < 8)
    ::sched_yield();
  else
    ::usleep(100);
}

// The open mutex of one descriptor open for writing. take() tries it without waiting in the
// kernel, for a bounded time on the injectable clock, and answers false with last error 32
// when a holder keeps it (1000 when the file system has no locks).
class OpenMutex {
 public:
  explicit OpenMutex(int fd) : fd_(fd) {}
  ~OpenMutex() {
    if (held_) ofdLock(fd_, F_OFD_SETLK, F_UNLCK, kOpenMutex, 1);
  }
  OpenMutex(const OpenMutex&) = delete;
  OpenMutex& operator=(const OpenMutex&) = delete;
  // The descriptor is about to be closed, which drops the mutex with every other lock.
  void leaveWithClose() { held_ = false; }

  bool take() {
    rtl::Clock& clock = rtl::clock();
    const uint32_t started = clock.tickCount();
    for (int attempt = 0;; ++attempt) {
      if (ofdLock(fd_, F_OFD_SETLK, F_WRLCK, kOpenMutex, 1) == 0) {
        held_ = true;
        return true;
      }
      const int e = errno;
      if (e != EAGAIN && e != EACCES) {
        setLastError(lockError(e));
        return false;
      }
      // At least some real time passes, whatever clock is in force, before giving up.
      if (attempt >= 64 && uint32_t(clock.tickCount() - started) >= kOpenMutexWait) {
        setLastError(errSharingViolation);
        return false;
      }
      if (attempt < 64) {
        pause(attempt);
      } else {
        ::usleep(20);
        clock.sleep(1);
      }
    }
  }

 private:
  int fd_;
  bool held_ = false;
};

// What an attempt to take the share marks came to.
// Busy: somebody holds a byte that matters, and the caller asked not to decide yet.
enum class Marks { Taken, Refused, Again, Busy };

// The share marks an open of the mode holds: its access and what it denies (read access,
// write access, deny read, deny write, in the order of the reserved bytes).
struct MarkSet {
  bool on[4];
};

MarkSet marksOf(int mode) {
  const int access = mode & 3;
  int share = mode & 0x70;
  if (share == fmShareCompat) share = fmShareExclusive;
  return {{access == fmOpenRead || access == fmOpenReadWrite, access == fmOpenWrite || access == fmOpenReadWrite,
           share == fmShareExclusive || share == fmShareDenyRead, share == fmShareExclusive || share == fmShareDenyWrite}};
}

// Takes the marks of the set as shared locks, each run of neighbouring marks with one call;
// errno tells why when it fails.
bool lockMarks(int fd, const MarkSet& set) {
  for (int i = 0; i < 4;) {
    if (!set.on[i]) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < 4 && set.on[end]) ++end;
    if (ofdLock(fd, F_OFD_SETLK, F_RDLCK, kMarkReadAccess + i, end - i) != 0) return false;
    i = end;
  }
  return true;
}

// Takes the marks of the set and then checks those of the other opens of the file. Taking
// one's own marks before looking for conflicting ones means that of two opens racing both may
// be refused but never both admitted. One question first goes over every byte that matters
// (the removing mark and the open mutex included): the locks of this open file never answer
// it, so a free span means no conflict, no removal under way and nobody in the open mutex.
// Only a span that is held is asked about byte by byte, to tell a refusal from a removal under
// way (Decide), or else it is given back at once as Busy. A file system without byte-range
// locks still opens its files (unshared checks are then impossible); every later lock request
// reports it.
Marks settleMarks(int fd, const MarkSet& set, bool decide) {
  const bool reads = set.on[0], writes = set.on[1], denyRead = set.on[2], denyWrite = set.on[3];
  auto backOut = [&](Marks result) {
    ofdLock(fd, F_OFD_SETLK, F_UNLCK, kMarkReadAccess, 4);
    return result;
  };
  if (!lockMarks(fd, set)) {
    const int e = errno;
    if (noLockSupport(e)) return backOut(Marks::Taken);
    setLastError(lockError(e));
    return backOut(Marks::Refused);
  }
  const struct {
    bool on;
    int64_t at;
  } conflicts[] = {{reads, kMarkDenyRead}, {writes, kMarkDenyWrite}, {denyRead, kMarkReadAccess},
                   {denyWrite, kMarkWriteAccess}};
  int64_t first = kMarkRemoving;
  for (const auto& c : conflicts)
    if (c.on && c.at < first) first = c.at;
  switch (probe(fd, first, kOpenMutex + 1 - first)) {
    case Probe::Free: return Marks::Taken;
    case Probe::Failed: return backOut(Marks::Refused);
    case Probe::Held: break;
  }
  if (!decide) return backOut(Marks::Busy);
  for (const auto& c : conflicts) {
    if (!c.on) continue;
    const Probe p = probe(fd, c.at, 1);
    if (p == Probe::Held) setLastError(errSharingViolation);
    if (p != Probe::Free) return backOut(Marks::Refused);
  }
  // A delete or rename that is under way when our marks were taken did not see them.
  switch (probe(fd, kMarkRemoving, 1)) {
    case Probe::Free: return Marks::Taken;
    case Probe::Held: return backOut(Marks::Again);
    case Probe::Failed: return backOut(Marks::Refused);
  }
  return Marks::Taken;
}

// Takes this open's share marks. The usual open meets nobody: its marks and one question
// settle it, without the open mutex. Only when the question meets somebody does a descriptor
// open for writing give its marks back and take them again under the open mutex, so that two
// writers that conflict never refuse one another at once: the first to hold the mutex meets
// at most the other's marks of the first round, which that one gives back before it waits for
// the mutex itself and then finds the file free of the first (admitted, or gone after its
// refusal). A descriptor that may only read cannot take the mutex and decides at once.
Marks takeShareMarks(int fd, bool writable, int mode) {
  const MarkSet set = marksOf(mode);
  const Marks quick = settleMarks(fd, set, !writable);
  if (quick != Marks::Busy) return quick;
  OpenMutex mutex(fd);
  if (!mutex.take()) return lastError() == errNoLockingSupport ? Marks::Taken : Marks::Refused;
  return settleMarks(fd, set, true);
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

// How openCommon treats a missing or existing file.
enum class OpenKind { Existing, Create, Always };

int openCommon(const String& path, int mode, OpenKind kind) {
  const bool create = kind != OpenKind::Existing;
  const int access = mode & 3;
  if (access == 3) {
    setLastError(errInvalidParameter);
    return -1;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // A file is opened as spelled first; only a miss looks for the name in another case. A
    // file that may be created needs the spelling settled before it is made, or a second file
    // would be made beside one spelt in another case: a miss of such a file settles it and
    // opens again, creating the file.
    std::string native = nativePath(path);
    if (native.empty()) {
      setLastError(errPathNotFound);
      return -1;
    }
    bool writable = true;
    bool folderThere = false;  // seen while looking for the name in another case
    int fd = -1;
    std::string other;
    const int settled = kind == OpenKind::Always ? settleCaseToCreate(native, other) : -1;
    const bool settledFirst = settled >= 0;
    if (settledFirst) {
      // A file that was missing when its folder was last looked at (a lock file that its last
      // user deleted): the spelling is settled first, from the folder's kept names, and the
      // file opened or made with one call. Opening it as spelled first would mostly miss and
      // then settle the spelling all the same before making it.
      if (settled == 1) native = std::move(other);
      fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, 0666);
    } else {
      fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0 && create && errno == ENOENT && !settledFirst) {
      native = resolveCaseOfMissing(native);
      fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, 0666);
    }
    if (fd < 0 && !create && errno == ENOENT) {
      const std::string resolved = resolveCaseOfMissing(native, folderThere);
      if (resolved != native) {
        native = resolved;
        fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
      } else {
        errno = ENOENT;
      }
    }
    if (fd < 0 && !create && access == fmOpenRead && (errno == EACCES || errno == EROFS)) {
      writable = false;
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
      // A name missing from a folder just seen needs no look for the folder.
      if (errno == ENOENT && folderThere)
        setLastError(errFileNotFound);
      else
        setOpenError(errno, native);
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      setLastError(errAccessDenied);
      return -1;
    }
    const Marks marks = takeShareMarks(fd, writable, mode);
    if (marks != Marks::Taken) {
      ::close(fd);
      if (marks == Marks::Refused) return -1;
      pause(attempt);
      continue;
    }
    // The last user may have deleted (or replaced) the file between our open and our marks.
    struct stat now;
    if (::stat(native.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    // An empty file is left alone: truncating it to nothing would make the file system
    // allocate (and on deletion discard) blocks for what is written next.
    if (kind == OpenKind::Create && now.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      setLastErrorFromErrno();
      ::close(fd);
      return -1;
    }
    auto entry = std::make_unique<OpenFile>();
    entry->mode = mode;
    entry->access = access;
    entry->writable = writable;
    entry->path = native;
    entry->dev = st.st_dev;
    entry->ino = st.st_ino;
    entry->openSize = kind == OpenKind::Create ? 0 : static_cast<int64_t>(now.st_size);
    // The descriptor's number was free until the open above, so its slot is empty unless the
    // descriptor of an open was closed behind this layer's back: that record goes now.
    Slot& slot = makeSlotOf(fd);
    if (OpenFile* stale = slot.file.exchange(entry.release(), std::memory_order_seq_cst)) {
      waitForUsers(slot);
      delete stale;
    }
    setLastError(errSuccess);
    return fd;
  }
  setLastError(errSharingViolation);
  return -1;
}

// Opens a file only to learn whether some handle has it open, and deletes or renames it
// (Action) while no open can slip in: the descriptor takes the open mutex when it may write,
// and in every case a "removing" mark before it looks for other removers and for open
// handles (an open that meets the mark starts again). The path must still name the opened
// file once the marks are held, or a newer file of that name (which another process may
// hold) would be the one removed. When the file cannot be opened, its error is the answer.
template <typename Action>
bool whileNotOpen(const std::string& native, Action action) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    bool writable = true;
    int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      writable = false;
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == EISDIR)
        setLastError(errAccessDenied);
      else
        setOpenError(errno, native);
      return false;
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
      setLastErrorFromErrno();
      return false;
    }
    bool again = false;
    {
      OpenMutex mutex(fd);
      if (writable && !mutex.take()) return false;
      if (ofdLock(fd, F_OFD_SETLK, F_RDLCK, kMarkRemoving, 1) != 0) {
        setLastError(lockError(errno));
        return false;
      }
      // One question over the access marks and the removing mark settles the usual case:
      // nobody else has the file open and nobody else removes it. The marks of opens that
      // come later are seen by nobody here, but those opens see our removing mark and wait.
      const Probe anyone = probe(fd, kMarkReadAccess, kMarkRemoving + 1 - kMarkReadAccess);
      if (anyone == Probe::Failed) return false;
      struct stat now;
      const Probe removers = anyone == Probe::Free ? Probe::Free : probe(fd, kMarkRemoving, 1);
      if (removers == Probe::Failed) return false;
      if (anyone == Probe::Free) {
        if (::stat(native.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
          return action();
        again = true;  // the name moved on to another file meanwhile
      } else if (removers == Probe::Held) {
        // Another delete or rename of this file is under way: it ends or gives up at once.
        again = true;
      } else if (::stat(native.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
        again = true;  // the name moved on to another file meanwhile
      } else {
        switch (probe(fd, kMarkReadAccess, 2)) {
          case Probe::Free: return action();
          case Probe::Held: setLastError(errSharingViolation); return false;
          case Probe::Failed: return false;
        }
      }
      ofdLock(fd, F_OFD_SETLK, F_UNLCK, kMarkRemoving, 1);
    }
    if (again) pause(attempt);
  }
  setLastError(errSharingViolation);
  return false;
}

// Renames without ever replacing an existing target (errno EEXIST then). Some file systems
// (the network file system's client among them) refuse the no-replace flag with EINVAL: a
// file is then linked under the new name, which refuses an existing target just as
// atomically, and its old name removed.
int renameNoReplace(const std::string& from, const std::string& to, bool folder) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (folder) {
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::rename(from.c_str(), to.c_str());
  }
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());
    errno = e;
    return -1;
  }
  return 0;
}

}  // namespace

int fileOpen(const String& path, int mode) { return openCommon(path, mode, OpenKind::Existing); }

int fileOpenAlways(const String& path, int mode) { return openCommon(path, mode, OpenKind::Always); }

int fileCreate(const String& path) { return openCommon(path, fmOpenReadWrite | fmShareExclusive, OpenKind::Create); }

int64_t fileRead(int handle, int64_t pos, void* data, int64_t count) {
  FileRef f(handle);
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

namespace {

// Writes Count bytes at Pos through the descriptor of an open handle, call after call until
// all are written: the count written, -1 on an error before the first byte.
int64_t writeAll(int handle, int64_t pos, const void* data, int64_t count) {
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

}  // namespace

int64_t fileWrite(int handle, int64_t pos, const void* data, int64_t count) {
  FileRef f(handle);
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
  return writeAll(handle, pos, data, count);
}

namespace {

// Moves the bytes of the pieces between them and the file from pos on, with as few calls as it
// can: at most 256 pieces go with one call, and a partly moved piece continues where the call
// stopped. A call that moves nothing ends it: a write reports a full disk, a read has met the
// end of the file (a piece of no bytes moves none either and is stepped over).
template <class Piece>
int64_t movePieces(int handle, int64_t pos, const Piece* pieces, int pieceCount, bool write) {
  constexpr int kMaxPieces = 256;
  iovec vec[kMaxPieces];
  int64_t done = 0;
  int next = 0;          // the first piece not yet moved whole
  int64_t intoNext = 0;  // bytes of it already moved
  while (next < pieceCount) {
    if (pieces[next].count < 0) {
      setLastError(errInvalidParameter);
      return done > 0 ? done : -1;
    }
    const int n = std::min(pieceCount - next, kMaxPieces);
    for (int k = 0; k < n; ++k) {
      const Piece& piece = pieces[next + k];
      const int64_t skip = k == 0 ? intoNext : 0;
      vec[k].iov_base = const_cast<char*>(static_cast<const char*>(piece.data) + skip);
      vec[k].iov_len = static_cast<size_t>(piece.count - skip);
    }
    const off_t at = static_cast<off_t>(pos + done);
    const ssize_t r = write ? ::pwritev(handle, vec, n, at) : ::preadv(handle, vec, n, at);
    if (r < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno();
      return done > 0 ? done : -1;
    }
    if (r == 0 && vec[0].iov_len > 0) {
      if (!write) break;
      setLastError(errDiskFull);
      return done;
    }
    done += r;
    // Steps over the pieces the call moved whole.
    int64_t left = r + intoNext;
    while (next < pieceCount && left >= pieces[next].count) {
      left -= pieces[next].count;
      ++next;
    }
    intoNext = left;
  }
  setLastError(errSuccess);
  return done;
}

// The checks a gathered write and a scattered read share: an open handle, opened for the way it
// is used (Refused), and a position and count that can be.
bool piecesCanMove(const FileRef& f, int64_t pos, int pieceCount, int Refused) {
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (f->access == Refused) {
    setLastError(errAccessDenied);
    return false;
  }
  if (pos < 0 || pieceCount < 0) {
    setLastError(pos < 0 ? errNegativeSeek : errInvalidParameter);
    return false;
  }
  return true;
}

}  // namespace

int64_t fileWriteGather(int handle, int64_t pos, const WritePiece* pieces, int pieceCount) {
  const FileRef f(handle);
  if (!piecesCanMove(f, pos, pieceCount, fmOpenRead)) return -1;
  // One piece (a commit's usual run of one page) goes as one plain write.
  if (pieceCount == 1 && pieces[0].count > 0) return writeAll(handle, pos, pieces[0].data, pieces[0].count);
  return movePieces(handle, pos, pieces, pieceCount, true);
}

int64_t fileReadScatter(int handle, int64_t pos, const ReadPiece* pieces, int pieceCount) {
  const FileRef f(handle);
  if (!piecesCanMove(f, pos, pieceCount, fmOpenWrite)) return -1;
  return movePieces(handle, pos, pieces, pieceCount, false);
}

int64_t fileSize(int handle) {
  const FileRef f(handle);
  if (!f) {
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

int64_t fileSizeAtOpen(int handle) {
  const FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return -1;
  }
  return f->openSize;
}

bool fileTruncate(int handle, int64_t size) {
  FileRef f(handle);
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
  const FileRef f(handle);
  if (!f) {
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
  Slot* slot = slotOf(handle);
  OpenFile* entry = slot ? slot->file.exchange(nullptr, std::memory_order_seq_cst) : nullptr;
  if (!entry) {
    setLastError(errInvalidHandle);
    return false;
  }
  waitForUsers(*slot);
  // Closing the descriptor drops every lock of this open file, share marks included, unless a
  // child forked since the open shares it: its record locks (a mutex a caller leaves to the
  // close) are then given back here, as a close alone would have done. The share marks stay
  // with the child's copy, as they always did.
  const bool shared = entry->forks != gForks.load(std::memory_order_relaxed) &&
                      entry->childOf == gChildOf.load(std::memory_order_relaxed);
  const bool locked = shared && !entry->locks.empty();
  delete entry;
  if (locked) ofdLock(handle, F_OFD_SETLK, F_UNLCK, 0, kShareRangeStart);
  if (::close(handle) != 0 && errno != EINTR) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

namespace {

// Deletes the file that Handle has open by the path it was opened with, by the protocol of
// whileNotOpen run on the handle without opening the file again: the removing mark, then one
// question about every other open, remover and holder of the open mutex. The first try goes
// without the mutex: a remover and an open that race each set their mark before they look for
// the other's, so one of them sees the other, and an open under the mutex is seen by the
// question. Only a try that met somebody takes the mutex (when it may write) for the next.
// The handle's own share marks stay until its close drops them with its other locks: a
// question never sees the locks of the open file that asks it, and while they are held no
// other delete or rename can take the name from this file. After a delete the removing mark
// stays with the handle until its close, so that an open that got the file before it went
// starts again. Without KeepOpen the caller closes the handle at once (the open mutex and the
// removing mark go with the close); with it, a refused delete gives the removing mark back.
bool deleteThroughHandle(int handle, const OpenFile& f, bool keepOpen, int& error) {
  bool deleted = false;
  error = errSuccess;
  for (int attempt = 0;; ++attempt) {
    bool again = false;
    {
      OpenMutex mutex(handle);
      if (attempt > 0 && f.writable && !mutex.take()) {
        error = lastError();
        break;
      }
      if (ofdLock(handle, F_OFD_SETLK, F_RDLCK, kMarkRemoving, 1) != 0) {
        error = lockError(errno);
        break;
      }
      const int64_t last = attempt == 0 ? kOpenMutex : kMarkRemoving;
      const Probe anyone = probe(handle, kMarkReadAccess, last + 1 - kMarkReadAccess);
      if (anyone == Probe::Failed) {
        error = lastError();
      } else if (anyone == Probe::Held && attempt == 0) {
        // Somebody is about: the next try sorts it out under the mutex.
        ofdLock(handle, F_OFD_SETLK, F_UNLCK, kMarkRemoving, 1);
        continue;
      } else if (anyone == Probe::Free) {
        struct stat now;
        if (::stat(f.path.c_str(), &now) != 0 || now.st_dev != f.dev || now.st_ino != f.ino) {
          error = errFileNotFound;  // the name was taken from this file meanwhile
        } else if (::unlink(f.path.c_str()) == 0) {
          deleted = true;
        } else {
          error = errno == ENOENT ? errFileNotFound : errorFromErrno(errno);
        }
        if (!keepOpen) mutex.leaveWithClose();
      } else {
        switch (probe(handle, kMarkRemoving, 1)) {
          case Probe::Failed: error = lastError(); break;
          // Another delete or rename of this file: it sees this open file and gives up at once.
          case Probe::Held: again = attempt < 1000; if (!again) error = errSharingViolation; break;
          case Probe::Free: error = errSharingViolation; break;
        }
      }
      if (!deleted && (again || keepOpen)) ofdLock(handle, F_OFD_SETLK, F_UNLCK, kMarkRemoving, 1);
    }
    if (!again) break;
    pause(attempt);
  }
  return deleted;
}

}  // namespace

bool fileCloseDeleting(int handle) {
  FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  int error = errSuccess;
  const bool deleted = deleteThroughHandle(handle, *f.operator->(), false, error);
  f.release();  // the close waits for the users of the record
  fileClose(handle);
  setLastError(deleted ? errSuccess : error);
  return deleted;
}

bool fileDeleteKeepingOpen(int handle) {
  FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  int error = errSuccess;
  const bool deleted = deleteThroughHandle(handle, *f.operator->(), true, error);
  setLastError(deleted ? errSuccess : error);
  return deleted;
}

bool isOpenHandle(int handle) {
  const Slot* slot = slotOf(handle);
  return slot && slot->file.load(std::memory_order_acquire) != nullptr;
}

bool lockRange(int handle, int64_t start, int64_t length) {
  FileRef f(handle);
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
    setLastError(lockError(errno));
    return false;
  }
  if (!f->writable) {
    // A descriptor that may only read cannot hold an exclusive lock. It holds a shared one
    // and then makes sure that nobody else holds a byte of the range, backing out when
    // somebody does: two such lockers may both be refused, but are never both granted.
    const Probe p = probe(handle, start, length);
    if (p != Probe::Free) {
      ofdLock(handle, F_OFD_SETLK, F_UNLCK, start, length);
      if (p == Probe::Held) setLastError(errLockViolation);
      return false;
    }
  }
  f->locks.push_back({start, length});
  setLastError(errSuccess);
  return true;
}

bool unlockRange(int handle, int64_t start, int64_t length) {
  FileRef f(handle);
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

bool unlockSpan(int handle, int64_t start, int64_t length) {
  FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (start < 0 || length <= 0) {
    setLastError(errInvalidParameter);
    return false;
  }
  std::lock_guard guard(f->lockMutex);
  const int64_t end = start + length;
  bool any = false;
  for (const Range& r : f->locks) {
    const bool inside = r.start >= start && r.start + r.length <= end;
    if (inside) {
      any = true;
    } else if (r.start < end && start < r.start + r.length) {
      setLastError(errInvalidParameter);
      return false;
    }
  }
  if (!any) {
    setLastError(errNotLocked);
    return false;
  }
  // The bytes of the span that this open file does not hold are held by nobody through it:
  // unlocking them changes nothing, for this open file or any other.
  if (ofdLock(handle, F_OFD_SETLK, F_UNLCK, start, length) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  f->locks.erase(std::remove_if(f->locks.begin(), f->locks.end(),
                                [&](const Range& r) { return r.start >= start && r.start + r.length <= end; }),
                 f->locks.end());
  setLastError(errSuccess);
  return true;
}

int fileReopen(int handle) {
  FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return -1;
  }
  const int fd = ::open(f->path.c_str(), (f->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    setOpenError(errno, f->path);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != f->dev || st.st_ino != f->ino) {
    ::close(fd);
    setLastError(errFileNotFound);  // the name now names another file
    return -1;
  }
  // The old descriptor holds the marks, so nobody can have taken conflicting ones: the new
  // one takes the same marks without checking.
  if (!lockMarks(fd, marksOf(f->mode)) && !noLockSupport(errno)) {
    setLastError(lockError(errno));
    ::close(fd);
    return -1;
  }
  std::lock_guard guard(f->lockMutex);
  // Each lock passes over shared: the old descriptor lowers its exclusive lock to a shared one,
  // the new one takes a shared lock beside it, and after the switch raises it again. Nobody
  // else can hold a byte of a range meanwhile (a writer meets the shared lock, a read-only
  // locker sees it and backs out).
  for (const Range& r : f->locks) {
    if ((f->writable && ofdLock(handle, F_OFD_SETLK, F_RDLCK, r.start, r.length) != 0) ||
        ofdLock(fd, F_OFD_SETLK, F_RDLCK, r.start, r.length) != 0) {
      const int e = errno;
      ::close(fd);
      for (const Range& back : f->locks)
        if (f->writable) ofdLock(handle, F_OFD_SETLK, F_WRLCK, back.start, back.length);
      setLastError(lockError(e));
      return -1;
    }
  }
  // The handle keeps its number; the old open file ends with the switch.
  if (::dup3(fd, handle, O_CLOEXEC) < 0) {
    const int e = errno;
    ::close(fd);
    setLastErrorFromErrno(e);
    return -1;
  }
  ::close(fd);
  f->openSize = static_cast<int64_t>(st.st_size);
  if (f->writable) {
    // A read-only locker that looked at this moment backs out at once; a range that still
    // cannot be raised stays shared, which keeps every other locker out all the same.
    for (const Range& r : f->locks)
      for (int attempt = 0; attempt < 2000 && ofdLock(handle, F_OFD_SETLK, F_WRLCK, r.start, r.length) != 0; ++attempt)
        pause(attempt);
  }
  setLastError(errSuccess);
  return handle;
}

bool handleNamesFile(int handle) {
  FileRef f(handle);
  if (!f) {
    setLastError(errInvalidHandle);
    return false;
  }
  struct stat st;
  return ::stat(f->path.c_str(), &st) == 0 && st.st_dev == f->dev && st.st_ino == f->ino;
}

bool deleteFile(const String& path) {
  std::string native = nativePath(path);
  struct stat st;
  bool exists = ::lstat(native.c_str(), &st) == 0;
  if (!exists) {
    native = resolveCase(native);
    exists = ::lstat(native.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    setLastError(errAccessDenied);
    return false;
  }
  if (exists && S_ISLNK(st.st_mode)) {
    // Opening would follow the link; the link itself is no open file of anybody.
    if (::unlink(native.c_str()) == 0) return true;
    setLastErrorFromErrno(errno);
    return false;
  }
  return whileNotOpen(native, [&] {
    if (::unlink(native.c_str()) == 0) return true;
    setOpenError(errno, native);
    return false;
  });
}

bool clearReadOnly(const String& path) {
  const std::string native = resolveCase(nativePath(path));
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) return true;
  if (::chmod(native.c_str(), st.st_mode | S_IRUSR | S_IWUSR) == 0) return true;
  setLastErrorFromErrno(errno);
  return false;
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
    const int r = sameFile ? ::rename(from.c_str(), target.c_str()) : renameNoReplace(from, target, S_ISDIR(src.st_mode));
    if (r == 0) return true;
    setOpenError(errno, target);
    return false;
  };
  if (S_ISDIR(src.st_mode)) return doRename();
  return whileNotOpen(from, doRename);
}

}  // namespace os
