#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vzip {

namespace {

String u(const std::string& utf8) { return rtl::fromUtf8(utf8); }

// A path handed to us as String: "\" is accepted as a separator, the operating system
// gets UTF-8.
std::string osPath(const String& path) {
  String p = path;
  std::replace(p.begin(), p.end(), u'\\', u'/');
  return rtl::toUtf8(p);
}

std::string errnoText(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& text, int code = 0, int sysError = 0) {
  throw EZipError(u(text), code, sysError);
}

[[noreturn]] void failZip(const std::string& what, zip_error_t* error) {
  int code = zip_error_code_zip(error);
  int sys = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  fail(what + ": " + zip_error_strerror(error), code, sys);
}

// True when another open file (of this or any process) holds a lock on the file that
// conflicts with a lock of the given type (F_RDLCK: someone holds a write lock; F_WRLCK:
// someone holds any lock). Locks are open-file-description locks, as everywhere in the
// system; a file that cannot be probed counts as unlocked.
bool lockedByOther(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of any possible range
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The smallest valid archive: an end-of-central-directory record and nothing else.
constexpr unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};

void writeEmptyArchive(const std::string& path) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) fail("Cannot create archive \"" + path + "\": " + errnoText(errno), ZIP_ER_TMPOPEN, errno);
  bool ok = ::write(fd, kEmptyArchive, sizeof kEmptyArchive) == sizeof kEmptyArchive;
  int err = errno;
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  ok = ::close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    fail("Cannot write archive \"" + path + "\": " + errnoText(err), ZIP_ER_WRITE, err);
  }
}

}  // namespace

String entryNameFault(std::string_view utf8Name) {
  std::string name(utf8Name);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty()) return u"empty entry name";
  if (name.find('\0') != std::string::npos) return u"entry name holds a NUL character";
  if (name.front() == '/') return u"absolute entry name";
  std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  if (body.empty()) return u"empty entry name";
  std::size_t start = 0;
  while (true) {
    std::size_t slash = body.find('/', start);
    std::string part = body.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) return u"entry name with an empty folder";
    if (part == "." || part == "..") return u"entry name that leaves its folder";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

struct ZipArchive::Impl {
  zip_t* za = nullptr;
  std::string path;  // UTF-8
  zip_int64_t added = 0;
};

ZipArchive::ZipArchive() : FImpl(std::make_unique<Impl>()) {}

ZipArchive::~ZipArchive() {
  if (FImpl->za) zip_discard(FImpl->za);
}

bool ZipArchive::isOpen() const { return FImpl->za != nullptr; }

void ZipArchive::open(const String& path, Mode mode) {
  if (isOpen()) fail("The archive \"" + FImpl->path + "\" is already open");
  std::string p = osPath(path);
  int flags = mode == Mode::ReadOnly ? (ZIP_RDONLY | ZIP_CHECKCONS) : (ZIP_CREATE | ZIP_CHECKCONS);
  // An empty file, as a caller creates it before writing, starts a new archive.
  struct stat st {};
  if (mode == Mode::ReadWrite && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    flags |= ZIP_TRUNCATE;
  int code = 0;
  zip_t* za = zip_open(p.c_str(), flags, &code);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    int sys = zip_error_system_type(&error) == ZIP_ET_SYS ? errno : 0;
    std::string text = "Cannot open archive \"" + p + "\": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(text, code, sys);
  }
  FImpl->za = za;
  FImpl->path = p;
  FImpl->added = 0;
  FPath = path;
  FMode = mode;
}

void ZipArchive::addFile(const String& sourcePath, const String& entryName) {
  if (!isOpen()) fail("No archive is open");
  if (FMode != Mode::ReadWrite) fail("The archive \"" + FImpl->path + "\" is open for reading only");
  std::string entry = rtl::toUtf8(entryName);
  std::replace(entry.begin(), entry.end(), '\\', '/');
  String fault = entryNameFault(entry);
  if (!fault.empty() || entry.back() == '/')
    fail("Cannot add \"" + entry + "\": " + (fault.empty() ? std::string("not a file name") : rtl::toUtf8(fault)));

  std::string src = osPath(sourcePath);
  FdCloser file{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    int err = errno;
    fail("Cannot add \"" + src + "\": " + errnoText(err), ZIP_ER_OPEN, err);
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("Cannot add \"" + src + "\": not a regular file", ZIP_ER_OPEN);
  // A file that another user holds under a write lock cannot be read consistently.
  if (lockedByOther(file.fd, F_RDLCK))
    fail("Cannot add \"" + src + "\": the file is locked by another user", ZIP_ER_OPEN, EAGAIN);

  FILE* fp = fdopen(file.fd, "rb");
  if (!fp) {
    int err = errno;
    fail("Cannot add \"" + src + "\": " + errnoText(err), ZIP_ER_OPEN, err);
  }
  file.fd = -1;  // the stream owns the descriptor now
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(fp, 0, -1, &error);
  if (!source) {
    fclose(fp);
    std::string what = "Cannot add \"" + src + "\"";
    failZip(what, &error);
  }
  zip_int64_t index = zip_file_add(FImpl->za, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);  // also closes the stream
    failZip("Cannot add \"" + src + "\" as \"" + entry + "\"", zip_get_error(FImpl->za));
  }
  if (zip_set_file_compression(FImpl->za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    failZip("Cannot compress \"" + entry + "\"", zip_get_error(FImpl->za));
  ++FImpl->added;
}

void ZipArchive::close() {
  if (!isOpen()) return;
  zip_t* za = FImpl->za;
  std::string path = FImpl->path;
  bool writing = FMode == Mode::ReadWrite;
  bool empty = writing && zip_get_num_entries(za, 0) == 0;
  if (!writing || empty) {
    zip_discard(za);
    FImpl->za = nullptr;
    // libzip deletes an archive left without entries; an empty archive is kept as a file.
    if (empty) writeEmptyArchive(path);
    return;
  }
  if (zip_close(za) != 0) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, zip_error_code_zip(zip_get_error(za)), zip_error_code_system(zip_get_error(za)));
    zip_discard(za);
    FImpl->za = nullptr;
    std::string what = "Cannot write archive \"" + path + "\"";
    failZip(what, &error);
  }
  FImpl->za = nullptr;
}

std::vector<ZipEntry> ZipArchive::entries() const {
  if (!isOpen()) fail("No archive is open");
  std::vector<ZipEntry> result;
  zip_int64_t n = zip_get_num_entries(FImpl->za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FImpl->za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      failZip("Cannot read entry " + std::to_string(i), zip_get_error(FImpl->za));
    ZipEntry e;
    std::string name = st.name ? st.name : "";
    e.Name = u(name);
    e.Size = st.size;
    e.CompressedSize = st.comp_size;
    e.Crc = st.crc;
    e.Deflated = st.comp_method == ZIP_CM_DEFLATE;
    e.Directory = !name.empty() && name.back() == '/';
    result.push_back(std::move(e));
  }
  return result;
}

namespace {

// One entry on its way into the folder.
struct Pending {
  std::string target;  // relative to the folder, with "/"
  std::string temp;    // absolute temporary file; empty for a folder entry
  bool directory = false;
};

struct TempFiles {
  std::vector<Pending>* items;
  bool committed = false;
  ~TempFiles() {
    if (committed) return;
    for (const Pending& p : *items)
      if (!p.temp.empty()) unlink(p.temp.c_str());
  }
};

// Creates the folders of relative path rel below base. Every existing step must be a real
// folder, never a link, so that an entry cannot be steered outside base.
void makeParents(const std::string& base, const std::string& rel, bool includeLast) {
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos && !includeLast) break;
    std::string dir = base + "/" + rel.substr(0, slash);
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fail("Cannot extract \"" + rel + "\": \"" + dir + "\" is not a folder", ZIP_ER_WRITE, ENOTDIR);
    } else if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      int err = errno;
      fail("Cannot create folder \"" + dir + "\": " + errnoText(err), ZIP_ER_WRITE, err);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
}

// Checks, without creating anything, that the folders of rel below base are real folders
// or missing, and that rel itself is not a folder (for a file) or not a file (for a folder).
void checkTarget(const std::string& base, const Pending& p) {
  const std::string& rel = p.target;
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) break;
    std::string dir = base + "/" + rel.substr(0, slash);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return;  // missing: created at commit
    if (!S_ISDIR(st.st_mode)) fail("Cannot extract \"" + rel + "\": \"" + dir + "\" is not a folder", ZIP_ER_WRITE, ENOTDIR);
    pos = slash + 1;
  }
  std::string full = base + "/" + rel;
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0) return;
  if (p.directory) {
    if (!S_ISDIR(st.st_mode)) fail("Cannot extract folder \"" + rel + "\": a file of that name exists", ZIP_ER_WRITE, EEXIST);
    return;
  }
  if (S_ISDIR(st.st_mode)) fail("Cannot extract \"" + rel + "\": a folder of that name exists", ZIP_ER_WRITE, EISDIR);
  if (S_ISREG(st.st_mode)) {
    FdCloser fd{::open(full.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd >= 0 && lockedByOther(fd.fd, F_WRLCK))
      fail("Cannot extract \"" + rel + "\": the file is in use by another user", ZIP_ER_WRITE, EAGAIN);
    if (access(full.c_str(), W_OK) != 0) {
      int err = errno;
      fail("Cannot extract \"" + rel + "\": " + errnoText(err), ZIP_ER_WRITE, err);
    }
  }
}

}  // namespace

void ZipArchive::extractAll(const String& folder) {
  if (!isOpen()) fail("No archive is open");
  zip_t* za = FImpl->za;
  std::string base = osPath(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  struct stat bst {};
  if (stat(base.c_str(), &bst) != 0 || !S_ISDIR(bst.st_mode))
    fail("Cannot extract into \"" + base + "\": no such folder", ZIP_ER_WRITE, ENOENT);

  zip_int64_t n = zip_get_num_entries(za, 0);
  std::vector<Pending> pending;
  pending.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
  TempFiles guard{&pending};

  // First every name, so that a bad name anywhere refuses the archive before any work.
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) failZip("Cannot read entry " + std::to_string(i), zip_get_error(za));
    std::string name = raw;
    String fault = entryNameFault(name);
    if (!fault.empty()) fail("Refused entry \"" + name + "\": " + rtl::toUtf8(fault), ZIP_ER_INVAL);
    std::replace(name.begin(), name.end(), '\\', '/');
    Pending p;
    p.directory = name.back() == '/';
    if (p.directory) name.pop_back();
    p.target = name;
    pending.push_back(std::move(p));
  }

  mode_t mask = umask(0);
  umask(mask);
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < n; ++i) {
    Pending& p = pending[static_cast<std::size_t>(i)];
    if (p.directory) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      failZip("Cannot read entry \"" + p.target + "\"", zip_get_error(za));

    std::string tmp = base + "/.vzip-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      fail("Cannot extract \"" + p.target + "\": " + errnoText(err), ZIP_ER_WRITE, err);
    }
    p.temp = tmp;
    FdCloser out{fd};

    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!zf) failZip("Cannot extract \"" + p.target + "\"", zip_get_error(za));
    std::uint64_t total = 0;
    while (true) {
      zip_int64_t got = zip_fread(zf, buffer.data(), buffer.size());
      if (got < 0) {
        zip_error_t error;
        zip_error_init(&error);
        zip_error_set(&error, zip_error_code_zip(zip_file_get_error(zf)), zip_error_code_system(zip_file_get_error(zf)));
        zip_fclose(zf);
        std::string what = "Cannot extract \"" + p.target + "\"";
        failZip(what, &error);
      }
      if (got == 0) break;
      const char* at = buffer.data();
      zip_int64_t left = got;
      while (left > 0) {
        ssize_t w = ::write(fd, at, static_cast<std::size_t>(left));
        if (w < 0) {
          if (errno == EINTR) continue;
          int err = errno;
          zip_fclose(zf);
          fail("Cannot extract \"" + p.target + "\": " + errnoText(err), ZIP_ER_WRITE, err);
        }
        at += w;
        left -= w;
      }
      total += static_cast<std::uint64_t>(got);
    }
    int closed = zip_fclose(zf);
    if (closed != 0) {
      zip_error_t error;
      zip_error_init_with_code(&error, closed);
      std::string what = "Cannot extract \"" + p.target + "\"";
      failZip(what, &error);
    }
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
      fail("Cannot extract \"" + p.target + "\": its length does not match the archive's directory", ZIP_ER_INCONS);
    // The permissions a newly created file would get; a replaced file keeps its own.
    std::string full = base + "/" + p.target;
    struct stat old {};
    mode_t perm = (lstat(full.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ? (old.st_mode & 07777) : (0666 & ~mask);
    if (fchmod(fd, perm) != 0 || fsync(fd) != 0) {
      int err = errno;
      fail("Cannot extract \"" + p.target + "\": " + errnoText(err), ZIP_ER_WRITE, err);
    }
  }

  // Every entry is on disk: check the targets, then put the files in place.
  for (const Pending& p : pending) checkTarget(base, p);
  for (Pending& p : pending) {
    makeParents(base, p.target, p.directory);
    if (p.directory) continue;
    std::string full = base + "/" + p.target;
    if (rename(p.temp.c_str(), full.c_str()) != 0) {
      int err = errno;
      fail("Cannot extract \"" + p.target + "\": " + errnoText(err), ZIP_ER_RENAME, err);
    }
    p.temp.clear();
  }
  int dirFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  guard.committed = true;
}

bool ZipArchive::isValidArchive(const String& path) {
  std::string p = osPath(path);
  int code = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) return false;
  zip_discard(za);
  return true;
}

}  // namespace vzip
