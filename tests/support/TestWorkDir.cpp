#include "tests/support/TestWorkDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// A temporary folder made by this process, removed at its exit.
struct OwnTempDir {
  fs::path Path;
  pid_t Owner = 0;
  ~OwnTempDir() {
    if (!Path.empty() && ::getpid() == Owner) {
      std::error_code ec;
      fs::remove_all(Path, ec);
    }
  }
};

// A fresh folder Parent/<Prefix>XXXXXX, removed when this process exits.
fs::path ownTempDir(const fs::path& Parent, const char* Prefix) {
  static OwnTempDir own;
  std::string pattern = (Parent / (std::string(Prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder for the test: " + pattern);
  own.Path = pattern;
  own.Owner = ::getpid();
  return own.Path;
}

fs::path makeWorkDir() {
  const char* env = std::getenv("VELORIN_TEST_WORK");
  if (env == nullptr || *env == '\0') return ownTempDir(fs::temp_directory_path(), "velorin-test-");
  fs::path p = fs::absolute(env);
  fs::create_directories(p);
  // Two runs of one test program may be started at once on the same build folder (two ctest
  // runs), and each empties its tests' folders as they begin. The first run takes the folder:
  // it holds a lock on a file in it for as long as it runs (the system gives the lock up when
  // the process ends, however it ends). A run that finds the lock held works in a fresh folder
  // inside, removed at its exit, so that neither run empties the other's folders.
  const int fd = ::open((p / ".in-use").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return p;  // the descriptor stays open
  if (fd >= 0) ::close(fd);
  return ownTempDir(p, "run-");
}

}  // namespace

const fs::path& workDir() {
  static const fs::path dir = makeWorkDir();
  return dir;
}

fs::path freshDir(const std::string& Name) {
  fs::path p = workDir() / Name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

fs::path testDir(const std::string& Prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return freshDir(Prefix);
  std::string leaf = Prefix + info->test_suite_name() + "_" + info->name();
  for (char& c : leaf)
    if (c == '/') c = '_';
  return freshDir(leaf);
}

fs::path sourceDir() {
  const char* env = std::getenv("VELORIN_SOURCE_DIR");
  return env != nullptr && *env != '\0' ? fs::path(env) : fs::path(VELORIN_SOURCE_TREE);
}

}  // namespace testsupport
