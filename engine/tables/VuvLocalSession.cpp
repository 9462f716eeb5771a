#include "engine/tables/VuvLocalSession.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazUtils.h"
#include "platform/os/OsFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace tables {

namespace {

// 64 bits from the kernel's entropy pool; the clock and the process id only stand in when
// the pool cannot be read at all.
std::uint64_t entropySeed() {
  std::uint64_t seed = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t got = 0;
  while (got < sizeof(seed)) {
    ssize_t n = getrandom(bytes + got, sizeof(seed) - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof(seed)) {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    seed ^= static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed ^= static_cast<std::uint64_t>(getpid()) << 17;
  }
  return seed;
}

struct StationGenerator {
  std::mutex lock;
  pid_t seededBy = 0;
  std::mt19937_64 engine;
};

StationGenerator& stationGenerator() {
  static StationGenerator generator;
  return generator;
}

std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}

UserBreakHook& installedHook() {
  static UserBreakHook hook;
  return hook;
}

}  // namespace

std::uint32_t drawStationNumber() {
  StationGenerator& g = stationGenerator();
  std::lock_guard<std::mutex> guard(g.lock);
  // A forked child inherits its parent's generator state; it seeds its own so that the two
  // processes do not hand out the same numbers.
  pid_t self = getpid();
  if (g.seededBy != self) {
    g.engine.seed(entropySeed());
    g.seededBy = self;
  }
  std::uniform_int_distribution<std::uint32_t> numbers(1, 2147483646u);
  return numbers(g.engine);
}

UserBreakHook setUserBreakHook(UserBreakHook Hook) {
  std::lock_guard<std::mutex> guard(hookLock());
  UserBreakHook previous = std::move(installedHook());
  installedHook() = std::move(Hook);
  return previous;
}

bool userBreakRequested() {
  UserBreakHook hook;
  {
    std::lock_guard<std::mutex> guard(hookLock());
    hook = installedHook();
  }
  // Called outside the lock: the hook may itself install or remove hooks.
  return hook ? hook() : false;
}

const char kControlFileText[] = "ZuzudEV database control file for directory-based database";

String controlFilePath(const String& Folder) {
  String folder = Folder;
  for (auto& c : folder) {
    if (c == u'\\') c = u'/';
  }
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  String name = ExtractFileName(folder);
  return ExpandPathRelativeTo(folder, ChangeFileExt(name, u".tdbd"));
}

bool ensureControlFile(const String& Folder) {
  String path = controlFilePath(Folder);
  if (IsExistingFile(path)) return true;
  int handle = os::fileCreate(path);
  if (handle < 0) return false;
  const auto length = static_cast<std::int64_t>(std::strlen(kControlFileText));
  bool written = os::fileWrite(handle, 0, kControlFileText, length) == length;
  os::fileClose(handle);
  if (!written) os::deleteFile(path);
  return written;
}

std::int16_t createDatabaseFolder(const String& Folder) {
  if (IsExistingDirectory(Folder) || ForcePathExists(Folder)) return 0;
  // The session answers a database it cannot make with this number and records nothing.
  return -static_cast<std::int16_t>(engine::errEqualsMissing);
}

bool deleteDatabaseFiles(const String& Folder, const TStringList& TableFiles) {
  bool allDeleted = true;
  auto deleteOne = [&](const String& path) {
    if (!IsExistingFile(path)) return;
    if (!os::deleteFile(path)) allDeleted = false;
  };
  for (int i = 0; i < TableFiles.Count(); ++i) deleteOne(ExpandPathRelativeTo(Folder, TableFiles[i]));
  deleteOne(controlFilePath(Folder));
  return allDeleted;
}

}  // namespace tables
