// The sample database kept in the repository (written by an earlier build through the fixed
// script of FormatSample.h) opens, checks clean and reads exactly as its kept listing says; the
// script run by this build gives the same listing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/engine/tables/FormatSample.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

fs::path keptFolder() { return testsupport::sourceDir() / "tests/engine/tables/data"; }

std::string keptListing() {
  std::ifstream in(keptFolder() / (std::string(formatsample::kDatabase) + ".txt"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FormatSampleTest, KeptDatabaseOpensChecksCleanAndReadsAsListed) {
  const std::string expected = keptListing();
  ASSERT_FALSE(expected.empty());
  // The files are copied first: opening a table writes beside it.
  const fs::path dir = testsupport::testDir("fmt_");
  fs::copy(keptFolder() / formatsample::kDatabase, dir / formatsample::kDatabase, fs::copy_options::recursive);
  const std::string text = formatsample::listing(dir, dir / "check");
  EXPECT_EQ(text.find("check "), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text, expected);
  // The kept listing holds every part of the database.
  for (const char* part : {"table Szotar records 145", "table Irat records 112", "table Ugyfel records 141",
                           "full-text items 782", "search levél: 2 3 7"})
    EXPECT_NE(expected.find(part), std::string::npos) << part;
}

TEST(FormatSampleTest, ScriptWritesWhatTheKeptListingShows) {
  const fs::path dir = testsupport::testDir("fmt_");
  ASSERT_EQ(formatsample::make(dir), "");
  EXPECT_EQ(formatsample::listing(dir, dir / "check"), keptListing());
}

}  // namespace
