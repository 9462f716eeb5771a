#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "platform/os/OsPath.h"

namespace vzip {

namespace {

String u(const std::string& utf8) { return rtl::fromUtf8(utf8); }

// A path handed to us as String: "\" is accepted as a separator, the operating system
// gets UTF-8.
std::string osPath(const String& path) { return os::nativePath(path); }

std::string errnoText(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& text, int zipCode = 0, int osError = 0) {
  throw EZipError(u(text), zipCode, osError);
}

// A failure with errno err: its text and the operating-system layer's number for it.
[[noreturn]] void failErrno(const std::string& what, int zipCode, int err) {
  fail(what + ": " + errnoText(err), zipCode, os::errorFromErrno(err));
}

// A failure of the operating-system layer, whose last error tells why.
[[noreturn]] void failOs(const std::string& what, int zipCode) {
  int code = os::lastError();
  fail(what + ": " + rtl::toUtf8(os::errorText(code)), zipCode, code);
}

// A libzip failure; a local error (not one an archive owns) is released before the throw.
[[noreturn]] void failZip(const std::string& what, zip_error_t* error, bool local = false) {
  int code = zip_error_code_zip(error);
  int sys = zip_error_system_type(error) == ZIP_ET_SYS ? os::errorFromErrno(zip_error_code_system(error)) : 0;
  std::string text = what + ": " + zip_error_strerror(error);
  if (local) zip_error_fini(error);
  fail(text, code, sys);
}

// The process's file-creation mask, read without changing it (changing it for a moment
// would race with other threads creating files).
mode_t currentUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(mask);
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
  if (fd < 0) failErrno("Cannot create archive \"" + path + "\"", ZIP_ER_TMPOPEN, errno);
  bool ok = ::write(fd, kEmptyArchive, sizeof kEmptyArchive) == sizeof kEmptyArchive;
  int err = errno;
  fchmod(fd, 0666 & ~currentUmask());
  ok = ::close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    failErrno("Cannot write archive \"" + path + "\"", ZIP_ER_WRITE, err);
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
    int sys = zip_error_system_type(&error) == ZIP_ET_SYS ? os::errorFromErrno(errno) : 0;
    if (code == ZIP_ER_NOENT) sys = os::errFileNotFound;
    std::string text = "Cannot open archive \"" + p + "\": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(text, code, sys);
  }
  FImpl->za = za;
  FImpl->path = p;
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

  // The name as it exists on disk, whatever the case it was asked for in.
  std::string src = os::resolveCase(osPath(sourcePath));
  int handle = os::fileOpen(sourcePath, os::fmOpenRead | os::fmShareDenyWrite);
  if (handle < 0) failOs("Cannot add \"" + src + "\"", ZIP_ER_OPEN);
  os::fileClose(handle);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(src.c_str(), 0, -1, &error);
  if (!source) {
    failZip("Cannot add \"" + src + "\"", &error, true);
  }
  zip_int64_t index = zip_file_add(FImpl->za, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    failZip("Cannot add \"" + src + "\" as \"" + entry + "\"", zip_get_error(FImpl->za));
  }
  if (zip_set_file_compression(FImpl->za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    failZip("Cannot compress \"" + entry + "\"", zip_get_error(FImpl->za));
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
  // libzip is C: an exception of the handler may not pass through it, so it is kept and
  // raised again once the archive is written.
  struct Relay {
    ZipArchive* self;
    std::exception_ptr raised;
  } relay{this, nullptr};
  if (onProgress)
    zip_register_progress_callback_with_state(
        za, 0.01,
        [](zip_t*, double done, void* state) {
          auto* r = static_cast<Relay*>(state);
          if (r->raised) return;
          try {
            r->self->onProgress(done);
          } catch (...) {
            r->raised = std::current_exception();
          }
        },
        nullptr, &relay);
  if (zip_close(za) != 0) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, zip_error_code_zip(zip_get_error(za)), zip_error_code_system(zip_get_error(za)));
    zip_discard(za);
    FImpl->za = nullptr;
    failZip("Cannot write archive \"" + path + "\"", &error, true);
  }
  FImpl->za = nullptr;
  if (relay.raised) std::rethrow_exception(relay.raised);
  if (onProgress) onProgress(1.0);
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
  std::string full;    // the file it replaces or becomes, set by checkTarget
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
      if (!S_ISDIR(st.st_mode))
        fail("Cannot extract \"" + rel + "\": \"" + dir + "\" is not a folder", ZIP_ER_WRITE, os::errPathNotFound);
    } else if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      int err = errno;
      failErrno("Cannot create folder \"" + dir + "\"", ZIP_ER_WRITE, err);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
}

// Checks, without creating anything, that the folders of the entry below base are real
// folders or missing, that a file entry does not meet a folder (nor a folder entry a file),
// and that a file to be replaced is not open by another user and may be written. Sets
// p.full: an existing file whose name differs from the entry's only in case is replaced
// under its own name, so that one table never has two files.
void checkTarget(const std::string& base, Pending& p) {
  const std::string& rel = p.target;
  p.full = base + "/" + rel;
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) break;
    std::string dir = base + "/" + rel.substr(0, slash);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return;  // missing: created at commit
    if (!S_ISDIR(st.st_mode))
      fail("Cannot extract \"" + rel + "\": \"" + dir + "\" is not a folder", ZIP_ER_WRITE, os::errPathNotFound);
    pos = slash + 1;
  }
  struct stat st {};
  if (lstat(p.full.c_str(), &st) != 0) {
    if (p.directory) return;
    std::string resolved = os::resolveCase(p.full);
    std::size_t cut = p.full.rfind('/');
    if (resolved == p.full || resolved.compare(0, cut + 1, p.full, 0, cut + 1) != 0) return;
    if (lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    p.full = resolved;
  }
  if (p.directory) {
    if (!S_ISDIR(st.st_mode))
      fail("Cannot extract folder \"" + rel + "\": a file of that name exists", ZIP_ER_WRITE, os::errAlreadyExists);
    return;
  }
  if (S_ISDIR(st.st_mode))
    fail("Cannot extract \"" + rel + "\": a folder of that name exists", ZIP_ER_WRITE, os::errAccessDenied);
  if (S_ISREG(st.st_mode)) {
    // A file without any write permission is read-only (the read-only attribute), even for
    // the superuser, who could otherwise replace it.
    if ((st.st_mode & 0222) == 0)
      fail("Cannot extract \"" + rel + "\": the file is read-only", ZIP_ER_WRITE, os::errAccessDenied);
    int handle = os::fileOpen(rtl::fromUtf8(p.full), os::fmOpenReadWrite | os::fmShareExclusive);
    if (handle < 0) failOs("Cannot extract \"" + rel + "\"", ZIP_ER_WRITE);
    os::fileClose(handle);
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
    fail("Cannot extract into \"" + base + "\": no such folder", ZIP_ER_WRITE, os::errPathNotFound);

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

  mode_t mask = currentUmask();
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
      failErrno("Cannot extract \"" + p.target + "\"", ZIP_ER_WRITE, err);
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
        failZip("Cannot extract \"" + p.target + "\"", &error, true);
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
          failErrno("Cannot extract \"" + p.target + "\"", ZIP_ER_WRITE, err);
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
      failZip("Cannot extract \"" + p.target + "\"", &error, true);
    }
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
      fail("Cannot extract \"" + p.target + "\": its length does not match the archive's directory", ZIP_ER_INCONS);
    if (fsync(fd) != 0) failErrno("Cannot extract \"" + p.target + "\"", ZIP_ER_WRITE, errno);
    // Decompressing is the long part; the renames that follow are quick.
    if (onProgress) onProgress(0.99 * static_cast<double>(i + 1) / static_cast<double>(n));
  }

  // Every entry is on disk: check the targets, then put the files in place.
  for (Pending& p : pending) checkTarget(base, p);
  // A replaced file keeps its permissions; a new one gets those a created file would.
  for (const Pending& p : pending) {
    if (p.directory) continue;
    struct stat old {};
    mode_t perm = (lstat(p.full.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ? (old.st_mode & 07777) : (0666 & ~mask);
    if (chmod(p.temp.c_str(), perm) != 0) failErrno("Cannot extract \"" + p.target + "\"", ZIP_ER_WRITE, errno);
  }
  for (Pending& p : pending) {
    makeParents(base, p.target, p.directory);
    if (p.directory) continue;
    if (rename(p.temp.c_str(), p.full.c_str()) != 0) failErrno("Cannot extract \"" + p.target + "\"", ZIP_ER_RENAME, errno);
    p.temp.clear();
  }
  int dirFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  guard.committed = true;
  if (onProgress) onProgress(1.0);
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
