#include "tests/support/TestWorkDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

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

fs::path makeWorkDir() {
  const char* env = std::getenv("VELORIN_TEST_WORK");
  if (env != nullptr && *env != '\0') {
    fs::path p = fs::absolute(env);
    fs::create_directories(p);
    return p;
  }
  static OwnTempDir own;
  std::string pattern = (fs::temp_directory_path() / "velorin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder for the test: " + pattern);
  own.Path = pattern;
  own.Owner = ::getpid();
  return own.Path;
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
