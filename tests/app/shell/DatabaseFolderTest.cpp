// The database folder: the command line first, then the user's data folder.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/DatabaseFolder.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for the life of the object.
class EnvValue {
 public:
  // Remembers the old value before changing it. Name is kept as a bare pointer and used again by
  // the destructor, so it must outlive the object, as a string literal does.
  EnvValue(const char* Name, const char* Value) : FName(Name) {
    if (const char* old = std::getenv(Name)) FOld = old;
    if (Value != nullptr)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  // The optional tells an unset variable from an empty one: a value of "" is set back to "", and
  // only a variable that did not exist is removed.
  ~EnvValue() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(DatabaseFolder, CommandLineThenDataHomeThenTheHomeFolder) {
  struct Case {
    const char* Argument;  // nullptr: none
    const char* DataHome;  // nullptr: unset
    std::string Expected;
  };
  // An empty argument counts as none, and an empty or relative data home is passed over for the
  // home folder: "relative/data" gives the path under /home/tester/.local/share.
  const Case cases[] = {
      {"/srv/shared/iktatas", "/data", "/srv/shared/iktatas"},
      {nullptr, "/data", "/data/velorin/database"},
      {nullptr, "", "/home/tester/.local/share/velorin/database"},
      {nullptr, "relative/data", "/home/tester/.local/share/velorin/database"},
      {nullptr, nullptr, "/home/tester/.local/share/velorin/database"},
      {"", "/data", "/data/velorin/database"},
  };
  EnvValue home("HOME", "/home/tester");
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so a case with a null DataHome really runs with the variable
    // unset and not with the previous case's value.
    EnvValue data("XDG_DATA_HOME", c.DataHome);
    const char* argv[] = {"velorin", c.Argument, nullptr};
    const int argc = c.Argument != nullptr ? 2 : 1;
    EXPECT_EQ(DatabaseFolder(argc, argv), fs::path(c.Expected)) << (c.Argument ? c.Argument : "-");
  }
}

TEST(DatabaseFolder, ARelativeFolderOnTheCommandLineIsTakenFromTheCurrentFolder) {
  const char* argv[] = {"velorin", "iktatas", nullptr};
  EXPECT_EQ(DatabaseFolder(2, argv), fs::current_path() / "iktatas");
}

TEST(DatabaseFolder, EnteringMakesTheMissingFolderAndMakesItCurrent) {
  const fs::path before = fs::current_path();
  // Two levels are missing, "a" and "b" inside it, so making the last one alone would not be
  // enough.
  const fs::path folder = testsupport::testDir("db_") / "a" / "b";
  EnterDatabaseFolder(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::current_path(), folder);
  fs::current_path(before);
}

TEST(DatabaseFolder, AFolderThatCannotBeMadeRaises) {
  const fs::path dir = testsupport::testDir("db_");
  const fs::path file = dir / "plain";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const fs::path before = fs::current_path();
  // A plain file cannot be the parent of a folder, so creation fails whatever rights the user has.
  // The current folder must not have moved when the exception arrives.
  EXPECT_THROW(EnterDatabaseFolder(file / "db"), EInOutError);
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
