#include "platform/os/OsPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <clocale>
#include <ctime>
#include <cwctype>
#include <locale.h>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/os/OsError.h"
#include "platform/os/OsNames.h"

namespace os {

namespace {

// The record getdents64 fills (the C library declares no such type).
struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

locale_t unicodeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char16_t upperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves compare as they are
  wint_t u = towupper_l(static_cast<wint_t>(c), unicodeLocale());
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

String upper(const String& s) {
  String r(s);
  for (auto& c : r) c = upperUnit(c);
  return r;
}

bool pathExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool isAscii(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool sameAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// What a look into a folder for a name found.
enum class Look { Found, Absent, NoFolder };

// The key under which names that differ only in case meet: the name itself in upper case
// (plain ASCII byte by byte; any other name through the wide upper case, since a character
// beyond ASCII may have an ASCII upper case).
std::string caseKey(const char* name, size_t length) {
  if (isAscii(name, length)) {
    std::string key(name, length);
    for (auto& c : key) c = upperAscii(c);
    return key;
  }
  return rtl::toUtf8(upper(rtl::fromUtf8(std::string(name, length))));
}

// Reads folder dir through and calls Entry(name, length, regular) for each entry but "." and
// "..", until it answers false; regular is true when the folder says the entry is a regular
// file (false for anything else and when the file system does not say). The folder is read with getdents64 straight into a buffer on the
// stack. False when the folder cannot be opened.
template <typename EntryFn>
bool readFolder(const std::string& dir, EntryFn Entry) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[16384];
  bool more = true;
  while (more) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n && more;) {
      const auto* e = reinterpret_cast<const linux_dirent64*>(buffer + at);
      at += e->d_reclen;
      const char* entry = e->d_name;
      if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
      more = Entry(entry, std::strlen(entry), e->d_type == DT_REG);
    }
  }
  ::close(fd);
  return true;
}

// Looks in folder dir for an entry named like name whatever its case, by reading the folder.
Look scanNoCase(const std::string& dir, const std::string& name, std::string& found) {
  const bool wantedAscii = isAscii(name.data(), name.size());
  String wanted;  // made only when some pair is not plain ASCII
  bool wantedMade = false;
  bool same = false;
  const bool opened = readFolder(dir, [&](const char* entry, size_t length, bool) {
    if (wantedAscii && isAscii(entry, length)) {
      if (length != name.size()) return true;
      same = true;
      for (size_t i = 0; i < length && same; ++i) same = upperAscii(entry[i]) == upperAscii(name[i]);
    } else {
      if (!wantedMade) {
        wanted = upper(rtl::fromUtf8(name));
        wantedMade = true;
      }
      same = upper(rtl::fromUtf8(std::string(entry, length))) == wanted;
    }
    if (same) found.assign(entry, length);
    return !same;
  });
  if (!opened) return Look::NoFolder;
  return same ? Look::Found : Look::Absent;
}

// The names of recently asked folders, kept by case key and kept current by the kernel's
// notices of every entry made, removed or renamed in them (inotify), so that the usual
// question (is a table's optional file there in any case?) needs no read of the folder.
//
// A notice is queued by the very system call that changes the folder, in this process or
// any other, before that call returns, and every question first applies the notices
// queued so far: an answer is as current as a read of the folder at that moment. Only
// folders on a file system of this machine are kept (one changed by another machine gives
// no notices here), only absolute paths, and each question checks with one stat that the
// path still names the folder that is kept. When notices are lost (the queue overflowed) or
// inotify is not to be had, folders are read as before.
// The folders whose identity a FolderHold of this thread keeps: their paths and what the
// first stat within the outermost hold found.
struct HeldFolder {
  std::string dir;
  dev_t dev;
  ino_t ino;
};
thread_local int tFolderHolds = 0;
thread_local std::vector<HeldFolder> tHeldFolders;

bool heldFolder(const std::string& dir, struct stat& st) {
  if (tFolderHolds == 0) return false;
  for (const HeldFolder& h : tHeldFolders)
    if (h.dir == dir) {
      st = {};
      st.st_dev = h.dev;
      st.st_ino = h.ino;
      st.st_mode = S_IFDIR;
      return true;
    }
  return false;
}

void holdFolder(const std::string& dir, const struct stat& st) {
  if (tFolderHolds > 0) tHeldFolders.push_back(HeldFolder{dir, st.st_dev, st.st_ino});
}

class FolderNames {
 public:
  static FolderNames& instance() {
    static FolderNames* names = [] {
      auto* n = new FolderNames();  // lives as long as the process: asked until the end
      ::pthread_atfork([] { instance().FMutex.lock(); }, [] { instance().FMutex.unlock(); },
                       [] { instance().forgetInChild(); });
      return n;
    }();
    return *names;
  }

  // Found or Absent from the kept names; false when the folder is not kept (and cannot be).
  bool look(const std::string& dir, const std::string& name, Look& result, std::string& found) {
    return withFolder(dir, [&](const Folder& folder) {
      const auto hit = folder.names.find(caseKey(name.data(), name.size()));
      if (hit == folder.names.end() || hit->second.empty()) {
        result = Look::Absent;
      } else {
        result = Look::Found;
        found = hit->second.front();
      }
    });
  }

  // For a file of folder dir that the kept names, as the notices applied so far left them,
  // show missing in any case (a guess: nothing is asked of the system for it): brings the
  // names up to date as look does and answers 0 when an entry is spelt exactly like name or
  // none is named like it, 1 with Found when one is named like it in another case. -1 when
  // the names do not show it missing, or the folder is not kept.
  int settleLikelyAbsent(const std::string& dir, const std::string& name, std::string& found) {
    const std::string key = caseKey(name.data(), name.size());
    {
      std::lock_guard<std::mutex> guard(FMutex);
      forgetIfForked();
      const auto p = FWatchOfPath.find(dir);
      if (p == FWatchOfPath.end()) return -1;
      const auto f = FFolders.find(p->second);
      if (f == FFolders.end()) return -1;
      const auto hit = f->second.names.find(key);
      if (hit != f->second.names.end() && !hit->second.empty()) return -1;
    }
    int answer = -1;
    withFolder(dir, [&](const Folder& folder) {
      answer = 0;
      const auto hit = folder.names.find(key);
      if (hit == folder.names.end() || hit->second.empty()) return;
      for (const auto& n : hit->second)
        if (n == name) return;
      found = hit->second.front();
      answer = 1;
    });
    return answer;
  }

  // For each of Count names of folder dir, Absent[i] true when no entry has that name in any
  // case, and (with Regular) Regular[i] true when an entry spelt exactly so is known as a
  // regular file; false when the folder is not kept (and cannot be), both then untouched. One
  // stat of the folder and one look at the notices serve all the names.
  bool absentNames(const std::string& dir, const std::string* names, size_t count, bool* absent, bool* regular) {
    return withFolder(dir, [&](const Folder& folder) {
      for (size_t i = 0; i < count; ++i) {
        const auto hit = folder.names.find(caseKey(names[i].data(), names[i].size()));
        absent[i] = hit == folder.names.end() || hit->second.empty();
        if (regular) regular[i] = !absent[i] && folder.regular.count(names[i]) != 0;
      }
    });
  }

  // How many changes the kept names took so far (notices applied, folders kept or let go); a
  // stat made after this was read and before noteRegular tells it again.
  uint64_t changesSoFar() const { return FChanges.load(std::memory_order_acquire); }

  // An entry spelt exactly Name in folder Dir (as kept under either form of the folder's path)
  // was found a regular file by a stat made after changesSoFar answered ChangesBefore: it is
  // kept as one, so that the next question about it is answered without a stat. Nothing is
  // noted when the kept names took a change since (the notice of a change made after the stat
  // may be among them and have passed the entry by), or when they do not show the entry.
  void noteRegular(const std::string& Dir, const std::string& Name, uint64_t ChangesBefore) {
    std::lock_guard<std::mutex> guard(FMutex);
    forgetIfForked();
    if (FChanges.load(std::memory_order_relaxed) != ChangesBefore) return;
    auto p = FWatchOfPath.find(Dir);
    if (p == FWatchOfPath.end()) p = FWatchOfPath.find(Dir + '/');
    if (p == FWatchOfPath.end()) return;
    const auto f = FFolders.find(p->second);
    if (f == FFolders.end()) return;
    const auto hit = f->second.names.find(caseKey(Name.data(), Name.size()));
    if (hit == f->second.names.end()) return;
    for (const auto& n : hit->second)
      if (n == Name) {
        f->second.regular.insert(Name);
        return;
      }
  }

 private:
  // Runs Use on the kept names of folder dir (an absolute path of a folder), kept now if they
  // were not, under the lock and after the notices that came; false when the folder is not
  // kept and cannot be.
  template <typename UseNames>
  bool withFolder(const std::string& dir, UseNames Use) {
    if (dir.empty() || dir[0] != '/') return false;
    struct stat st;
    if (!heldFolder(dir, st)) {
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      holdFolder(dir, st);
    }
    std::lock_guard<std::mutex> guard(FMutex);
    forgetIfForked();
    if (!ready()) return false;
    applyNotices();
    Folder* folder = find(dir, st);
    if (!folder) folder = keep(dir, st);
    if (!folder) return false;
    Use(*folder);
    return true;
  }

  // At most this many folders are kept; a program's database lies in one or two.
  static constexpr size_t kMaxFolders = 16;
  static constexpr size_t kLongestNotice = sizeof(inotify_event) + NAME_MAX + 1;
  static constexpr uint32_t kNoticeMask =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    // Case key -> the names of the entries under it (more than one only when names differ
    // in case alone).
    std::unordered_map<std::string, std::vector<std::string>> names;
    // The names (as spelt) of the entries that the read of the folder showed as regular files,
    // or that a stat found so later (see noteRegular). An entry made or moved in later is of a
    // kind not known here (a notice does not tell a file from a link or a special file), and
    // leaves the set.
    std::unordered_set<std::string> regular;
    void add(const char* name, size_t length, bool isRegular = false) {
      if (isRegular)
        regular.emplace(name, length);
      else if (!regular.empty())
        regular.erase(std::string(name, length));
      auto& list = names[caseKey(name, length)];
      for (const auto& n : list)
        if (n.size() == length && std::memcmp(n.data(), name, length) == 0) return;
      list.emplace_back(name, length);
    }
    void remove(const char* name, size_t length) {
      if (!regular.empty()) regular.erase(std::string(name, length));
      const auto it = names.find(caseKey(name, length));
      if (it == names.end()) return;
      auto& list = it->second;
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i].size() == length && std::memcmp(list[i].data(), name, length) == 0) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      if (list.empty()) names.erase(it);
    }
  };

  bool ready() {
    if (FNotices == -1) {
      FNotices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (FNotices < 0) FNotices = -2;  // none to be had (the per-user limit): read folders
    }
    return FNotices >= 0;
  }

  // A child of fork shares the parent's notice queue: it keeps nothing and makes its own.
  // Runs between fork and a possible exec, where another thread of the parent may have held
  // the allocator's lock at the fork: nothing is freed here, the kept names are only marked
  // stale and let go at the child's next question (forgetIfForked).
  void forgetInChild() {
    if (FNotices >= 0) ::close(FNotices);
    FNotices = -1;
    FForked = true;
    FChanges.fetch_add(1, std::memory_order_release);
    FMutex.unlock();
  }

  // Under FMutex: lets go of the names kept before a fork (their watches were the parent's).
  void forgetIfForked() {
    if (!FForked) return;
    FForked = false;
    FFolders.clear();
    FWatchOfPath.clear();
  }

  void forgetAll() {
    FChanges.fetch_add(1, std::memory_order_release);
    for (const auto& f : FFolders) ::inotify_rm_watch(FNotices, f.first);
    FFolders.clear();
    FWatchOfPath.clear();
  }

  void forget(int watch) {
    FChanges.fetch_add(1, std::memory_order_release);
    FFolders.erase(watch);
    for (auto it = FWatchOfPath.begin(); it != FWatchOfPath.end();)
      it = it->second == watch ? FWatchOfPath.erase(it) : std::next(it);
  }

  void applyNotices() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(FNotices, buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: none queued
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        FChanges.fetch_add(1, std::memory_order_release);
        if (e->mask & IN_Q_OVERFLOW) {
          forgetAll();
          continue;
        }
        const auto it = FFolders.find(e->wd);
        if (it == FFolders.end()) continue;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(FNotices, e->wd);
          forget(e->wd);
          continue;
        }
        if (e->len == 0) continue;
        const size_t length = std::strlen(e->name);
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) it->second.add(e->name, length);
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) it->second.remove(e->name, length);
      }
      // A read that left room for the longest notice took every one queued at that moment:
      // asking again would only hear that none is left.
      if (static_cast<size_t>(n) + kLongestNotice <= sizeof buffer) break;
    }
  }

  Folder* find(const std::string& dir, const struct stat& st) {
    const auto p = FWatchOfPath.find(dir);
    if (p == FWatchOfPath.end()) return nullptr;
    const auto f = FFolders.find(p->second);
    if (f != FFolders.end() && f->second.dev == st.st_dev && f->second.ino == st.st_ino) return &f->second;
    // The path names another folder now (it or a folder above it was renamed).
    FWatchOfPath.erase(p);
    return nullptr;
  }

  static bool keptKind(const std::string& dir) {
    struct statfs sf;
    if (::statfs(dir.c_str(), &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
      case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      case TMPFS_MAGIC:
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case OVERLAYFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC:
        return true;
      default:
        return false;  // network and user-space file systems among others
    }
  }

  Folder* keep(const std::string& dir, const struct stat& st) {
    if (!keptKind(dir)) return nullptr;
    const int watch = ::inotify_add_watch(FNotices, dir.c_str(), kNoticeMask);
    if (watch < 0) return nullptr;
    auto existing = FFolders.find(watch);
    if (existing != FFolders.end()) {
      // The same folder under another path (the kernel answers the watch it has).
      if (existing->second.dev != st.st_dev || existing->second.ino != st.st_ino) {
        forget(watch);
        existing = FFolders.end();
      } else {
        FWatchOfPath[dir] = watch;
        return &existing->second;
      }
    }
    if (FFolders.size() >= kMaxFolders) {
      ::inotify_rm_watch(FNotices, watch);
      return nullptr;
    }
    Folder folder;
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    // Read after the watch is in place: what changes during the read comes as notices,
    // which are applied in their order on top of what was read.
    struct stat again;
    if (!readFolder(dir, [&](const char* entry, size_t length, bool regular) {
          folder.add(entry, length, regular);
          return true;
        }) ||
        ::stat(dir.c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      ::inotify_rm_watch(FNotices, watch);
      return nullptr;
    }
    FWatchOfPath[dir] = watch;
    FChanges.fetch_add(1, std::memory_order_release);
    FFolders[watch] = std::move(folder);
    applyNotices();
    const auto still = FFolders.find(watch);
    return still == FFolders.end() ? nullptr : &still->second;
  }

  std::mutex FMutex;
  // Counts every change of the kept names (see changesSoFar); written under FMutex.
  std::atomic<uint64_t> FChanges{0};
  int FNotices = -1;  // the inotify handle; -1 not made yet, -2 none to be had
  bool FForked = false;  // the kept names are a parent's, to be let go (under FMutex)
  std::unordered_map<int, Folder> FFolders;
  std::unordered_map<std::string, int> FWatchOfPath;
};

// Looks in folder dir for an entry named like name whatever its case. Two names of plain
// ASCII are compared byte by byte; any other pair goes through the wide upper case. A
// missing name is the usual question (a table's optional files): a folder kept by
// FolderNames answers it without a read.
Look lookNoCase(const std::string& dir, const std::string& name, std::string& found) {
  Look result = Look::Absent;
  if (FolderNames::instance().look(dir, name, result, found)) return result;
  return scanNoCase(dir, name, found);
}

bool findNoCase(const std::string& dir, const std::string& name, std::string& found) {
  return lookNoCase(dir, name, found) == Look::Found;
}

bool matchCore(const String& n, size_t i, const String& p, size_t j) {
  while (j < p.size()) {
    const char16_t c = p[j];
    if (c == u'*') {
      while (j < p.size() && p[j] == u'*') ++j;
      if (j == p.size()) return true;
      for (size_t k = i; k <= n.size(); ++k)
        if (matchCore(n, k, p, j)) return true;
      return false;
    }
    if (c == u'?') {
      if (i < n.size() && matchCore(n, i + 1, p, j + 1)) return true;
      // A "?" at the end of the name or before its dot may stand for nothing.
      if (i == n.size() || n[i] == u'.') return matchCore(n, i, p, j + 1);
      return false;
    }
    if (i >= n.size() || n[i] != c) return false;
    ++i;
    ++j;
  }
  return i == n.size();
}

void fillEntry(const std::string& full, const std::string& name, SearchRec& rec, bool& ok) {
  struct stat st;
  int attr = 0;
  if (::lstat(full.c_str(), &st) != 0) {
    ok = false;
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::stat(full.c_str(), &target) == 0) st = target;
    attr |= faSymLink;
  }
  if (S_ISDIR(st.st_mode))
    attr |= faDirectory;
  else if (S_ISREG(st.st_mode))
    attr |= faArchive;
  else if (!S_ISLNK(st.st_mode))
    attr |= faSysFile;
  if (!name.empty() && name[0] == '.') attr |= faHidden;
  if ((st.st_mode & 0222) == 0) attr |= faReadOnly;
  rec.Attr = attr;
  rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  rec.Time = dosDateTime(st.st_mtim.tv_sec);
  rec.Name = rtl::fromUtf8(name);
  ok = true;
}

}  // namespace

struct DirSearch {
  DIR* dir = nullptr;
  std::string folder;  // with a trailing "/" unless empty
  String pattern;       // in upper case
  // The pattern as given, when it is a plain ASCII name without wildcards: an ASCII entry is
  // then compared byte by byte without converting it (most searches ask for one name).
  std::string plainName;
  // A search for one exact name answered its first entry without reading the folder: the
  // folder is read only when the search goes on, and that name is not reported again.
  bool opened = true;
  std::string answered;
  // Set instead of pattern by such an answer: pattern is made from it when the folder is read.
  std::string patternText;
  ~DirSearch() {
    if (dir) ::closedir(dir);
  }
};

SearchRec::SearchRec() = default;
SearchRec::~SearchRec() = default;

std::string nativePath(const String& path) {
  // A "\\" byte of UTF-8 is always the character itself (the bytes of longer sequences all
  // have their high bit set): it is turned into "/" after the conversion.
  std::string p = rtl::toUtf8(path);
  for (auto& c : p)
    if (c == '\\') c = '/';
  return p;
}

namespace {

// resolveCase for a path that does not exist as written; FolderThere is set when the folder
// of the path was seen to exist.
std::string resolveMissing(const std::string& path, bool* FolderThere = nullptr) {
  // Mostly only the last part is missing or spelt in another case: when the folder is there
  // as written, one look into it settles the name.
  const size_t last = path.rfind('/');
  if (last != std::string::npos && last > 0 && last + 1 < path.size()) {
    const std::string folder = path.substr(0, last);
    const std::string name = path.substr(last + 1);
    if (name != "." && name != "..") {
      std::string found;
      switch (lookNoCase(folder, name, found)) {
        case Look::Found: return folder + '/' + found;
        case Look::Absent:
          if (FolderThere) *FolderThere = true;
          return path;
        case Look::NoFolder: break;
      }
    }
  }
  std::vector<std::string> parts;
  size_t start = 0;
  const bool absolute = path[0] == '/';
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string cur = absolute ? "/" : "";
  bool missing = false;
  for (size_t k = absolute ? 1 : 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string next;
    if (part.empty() || part == "." || part == ".." || missing) {
      next = part;
    } else {
      std::string candidate = cur + part;
      if (pathExists(candidate)) {
        next = part;
      } else {
        std::string found;
        if (findNoCase(cur, part, found))
          next = found;
        else {
          next = part;
          missing = true;
        }
      }
    }
    cur += next;
    if (k + 1 < parts.size()) cur += '/';
  }
  return cur;
}

// The status of a path that exists as written (a symbolic link followed), or of the entry it
// names in another case; false when there is none.
bool statResolved(const std::string& native, struct stat& st) {
  if (native.empty()) return false;
  if (::lstat(native.c_str(), &st) == 0) return !S_ISLNK(st.st_mode) || ::stat(native.c_str(), &st) == 0;
  const std::string p = resolveMissing(native);
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string resolveCase(const std::string& path) {
  if (path.empty() || pathExists(path)) return path;
  return resolveMissing(path);
}

std::string resolveCaseOfMissing(const std::string& path) { return path.empty() ? path : resolveMissing(path); }

namespace {

// The folder and the name of an absolute path of a file, for the kept folder names; false
// for any other path.
bool splitForKeptNames(const std::string& path, std::string& folder, std::string& name) {
  const size_t last = path.rfind('/');
  if (path.empty() || path[0] != '/' || last == std::string::npos || last == 0 || last + 1 == path.size())
    return false;
  name = path.substr(last + 1);
  if (name == "." || name == "..") return false;
  folder = path.substr(0, last);
  return true;
}

}  // namespace

FolderHold::FolderHold() { ++tFolderHolds; }

FolderHold::~FolderHold() {
  if (--tFolderHolds == 0) tHeldFolders.clear();
}

int settleCaseToCreate(const std::string& path, std::string& other) {
  std::string folder, name, found;
  if (!splitForKeptNames(path, folder, name)) return -1;
  const int answer = FolderNames::instance().settleLikelyAbsent(folder, name, found);
  if (answer == 1) other = folder + '/' + found;
  return answer;
}

std::string resolveCaseOfMissing(const std::string& path, bool& FolderThere) {
  FolderThere = false;
  return path.empty() ? path : resolveMissing(path, &FolderThere);
}

bool sameNameNoCase(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperUnit(a[i]) != upperUnit(b[i])) return false;
  return true;
}

namespace {

// matchesMask for a name and a pattern both already in upper case.
bool matchesUpperMask(const String& n, const String& p) {
  if (p == u"*" || p == u"*.*") return true;
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0) {
    if (matchCore(n, 0, p, 0)) return true;
    // "name.*" also finds "name" without an extension.
    return n.find(u'.') == String::npos && matchCore(n, 0, p.substr(0, p.size() - 2), 0);
  }
  if (p.size() >= 2 && p.back() == u'.') {
    // A pattern ending in "." finds only names without an extension.
    if (n.find(u'.') != String::npos) return false;
    return matchCore(n, 0, p.substr(0, p.size() - 1), 0);
  }
  return matchCore(n, 0, p, 0);
}

}  // namespace

bool matchesMask(const String& name, const String& pattern) { return matchesUpperMask(upper(name), upper(pattern)); }

int32_t dosDateTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv;
  if (!localtime_r(&t, &tmv) || tmv.tm_year < 80) return (0 << 25) | (1 << 21) | (1 << 16);
  if (tmv.tm_year > 80 + 127) tmv.tm_year = 80 + 127;
  const uint32_t date = (static_cast<uint32_t>(tmv.tm_year - 80) << 9) |
                        (static_cast<uint32_t>(tmv.tm_mon + 1) << 5) | static_cast<uint32_t>(tmv.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(tmv.tm_hour) << 11) | (static_cast<uint32_t>(tmv.tm_min) << 5) |
                        static_cast<uint32_t>(tmv.tm_sec / 2);
  return static_cast<int32_t>((date << 16) | time);
}

namespace {

bool searchStep(SearchRec& rec) {
  DirSearch& s = *rec.FindHandle;
  if (!s.opened) {
    s.opened = true;
    s.dir = ::opendir(s.folder.empty() ? "." : s.folder.c_str());
    if (!s.patternText.empty()) s.pattern = upper(rtl::fromUtf8(s.patternText));
  }
  if (!s.dir) return false;
  while (dirent* e = ::readdir(s.dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == s.answered) continue;
    if (!s.plainName.empty() && isAscii(name.data(), name.size())) {
      if (!sameAsciiNoCase(name, s.plainName)) continue;
    } else if (!matchesUpperMask(upper(rtl::fromUtf8(name)), s.pattern)) {
      continue;
    }
    bool ok = false;
    fillEntry(s.folder + name, name, rec, ok);
    if (!ok) continue;
    if (rec.Attr & rec.ExcludeAttr) continue;
    setLastError(errSuccess);
    return true;
  }
  return false;
}

}  // namespace

bool findFirst(const String& path, int attr, SearchRec& rec) {
  findClose(rec);
  const std::string native = nativePath(path);
  const size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string exact = slash == std::string::npos ? native : native.substr(slash + 1);
  rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faDirectory);
  if (exact.empty()) {
    setLastError(errFileNotFound);
    return false;
  }
  // A name without wildcards that exists as spelled is answered by one lstat (the common
  // existence test) instead of a walk through the folder.
  if (exact.find_first_of("*?") == std::string::npos && exact.back() != '.') {
    auto answer = [&](const std::string& name) {
      rec.FindHandle = std::make_unique<DirSearch>();
      rec.FindHandle->folder = folder;
      // The pattern in upper case is made only if the search goes on past this answer.
      rec.FindHandle->patternText = exact;
      if (isAscii(exact.data(), exact.size())) rec.FindHandle->plainName = exact;
      rec.FindHandle->opened = false;
      rec.FindHandle->answered = name;
      setLastError(errSuccess);
      return true;
    };
    bool ok = false;
    fillEntry(native, exact, rec, ok);
    if (ok && (rec.Attr & rec.ExcludeAttr) == 0) return answer(exact);
    if (!ok) {
      // Missing as spelled: one look through the folder settles it, unless the folder itself
      // is spelt in another case (the walk below resolves that).
      std::string found;
      switch (lookNoCase(folder, exact, found)) {
        case Look::Absent:
          setLastError(errFileNotFound);
          return false;
        case Look::Found:
          fillEntry(folder + found, found, rec, ok);
          if (ok && (rec.Attr & rec.ExcludeAttr) == 0) return answer(found);
          break;
        case Look::NoFolder:
          break;
      }
    }
  }
  const String pattern = rtl::fromUtf8(exact);
  if (!folder.empty()) {
    folder = resolveCase(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
    if (folder.back() != '/') folder += '/';
  }
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) {
    const int e = errno;
    setLastError(e == ENOENT ? errPathNotFound : errorFromErrno(e));
    return false;
  }
  rec.FindHandle = std::make_unique<DirSearch>();
  rec.FindHandle->dir = d;
  rec.FindHandle->folder = folder;
  rec.FindHandle->pattern = upper(pattern);
  if (exact.find_first_of("*?") == std::string::npos && exact.back() != '.' && isAscii(exact.data(), exact.size()))
    rec.FindHandle->plainName = exact;
  if (searchStep(rec)) return true;
  setLastError(errFileNotFound);
  return false;
}

bool findNext(SearchRec& rec) {
  if (!rec.FindHandle) {
    setLastError(errInvalidHandle);
    return false;
  }
  if (searchStep(rec)) return true;
  setLastError(errNoMoreFiles);
  return false;
}

void findClose(SearchRec& rec) { rec.FindHandle.reset(); }

bool createDir(const String& path) {
  const std::string p = resolveCase(nativePath(path));
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  const int e = errno;
  setLastError(e == ENOENT ? errPathNotFound : errorFromErrno(e));
  return false;
}

bool removeDir(const String& path) {
  const std::string p = resolveCase(nativePath(path));
  if (::rmdir(p.c_str()) == 0) return true;
  const int e = errno;
  setLastError(e == ENOTDIR ? errDirectoryName : errorFromErrno(e));
  return false;
}

bool directoryExists(const String& path) {
  struct stat st;
  return statResolved(nativePath(path), st) && S_ISDIR(st.st_mode);
}

String resolvedPath(const String& path) {
  const std::string p = resolveCase(nativePath(path));
  char resolved[PATH_MAX];
  if (p.empty() || ::realpath(p.c_str(), resolved) == nullptr) {
    setLastErrorFromErrno(p.empty() ? ENOENT : errno);
    return String();
  }
  return rtl::fromUtf8(resolved);
}

bool fileExists(const String& path) {
  struct stat st;
  return statResolved(nativePath(path), st) && !S_ISDIR(st.st_mode);
}

int fileExistsAsSearched(const String& path) {
  const std::string native = nativePath(path);
  const size_t slash = native.rfind('/');
  const std::string exact = slash == std::string::npos ? native : native.substr(slash + 1);
  if (exact.empty()) {
    setLastError(errFileNotFound);
    return 0;
  }
  if (exact.find_first_of("*?") != std::string::npos || exact.back() == '.') return -1;
  // As findFirst's answer by the exact name: the entry as spelled, a link followed, counts
  // unless it is a folder, a special file or hidden.
  // A regular file found so is noted in its folder's kept names (an entry made after they
  // were read is of a kind its notice does not tell): the next look answers it without a stat.
  FolderNames& kept = FolderNames::instance();
  const uint64_t changesBefore = kept.changesSoFar();
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && exact[0] != '.' && slash != std::string::npos && slash > 0)
      kept.noteRegular(native.substr(0, slash), exact, changesBefore);
    if (S_ISLNK(st.st_mode)) {
      struct stat target;
      if (::stat(native.c_str(), &target) == 0) st = target;
    }
    const bool special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    if (S_ISDIR(st.st_mode) || special || exact[0] == '.') return -1;
    setLastError(errSuccess);
    return 1;
  }
  // Missing as spelled: one look through the folder, as findFirst takes it.
  std::string found;
  if (lookNoCase(slash == std::string::npos ? std::string() : native.substr(0, slash + 1), exact, found) !=
      Look::Absent)
    return -1;
  setLastError(errFileNotFound);
  return 0;
}

bool namesSurelyAbsent(const String* paths, size_t count, bool* absent, bool* regular) {
  if (count == 0) return false;
  std::string folder;
  std::vector<std::string> names(count);
  // A path that starts with the first one's folder as written (up to its last separator) and
  // has no separator after it lies in that folder: only its name is converted. The separators
  // are single bytes in both forms, so the last one of either form is the same one.
  // The folder parts are compared as bytes and the name looked through for a separator in
  // one pass: the folder is most of each path, and one table's open asks this of six.
  const size_t cut = paths[0].find_last_of(u"/\\");
  const auto noSeparatorFrom = [](const String& Path, size_t From) {
    for (size_t k = From; k < Path.size(); ++k)
      if (Path[k] == u'/' || Path[k] == u'\\') return false;
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && cut != String::npos && paths[i].size() > cut + 1 &&
        std::memcmp(paths[i].data(), paths[0].data(), (cut + 1) * sizeof(char16_t)) == 0 &&
        noSeparatorFrom(paths[i], cut + 1)) {
      names[i] = rtl::toUtf8(std::u16string_view(paths[i]).substr(cut + 1));
    } else {
      const std::string native = nativePath(paths[i]);
      const size_t slash = native.rfind('/');
      if (slash == std::string::npos || slash == 0 || slash + 1 == native.size()) return false;
      if (i == 0)
        folder = native.substr(0, slash);
      else if (native.compare(0, slash, folder) != 0 || slash != folder.size())
        return false;
      names[i] = native.substr(slash + 1);
    }
    // "." and ".." are no entries, and a pattern (or a name ending in ".", which a search
    // takes as one) is no name.
    if (names[i].back() == '.' || names[i].find('*') != std::string::npos || names[i].find('?') != std::string::npos)
      return false;
  }
  if (!FolderNames::instance().absentNames(folder, names.data(), count, absent, regular)) return false;
  // A hidden entry is no file to a search.
  if (regular)
    for (size_t i = 0; i < count; ++i) regular[i] = regular[i] && names[i][0] != '.';
  return true;
}

}  // namespace os
