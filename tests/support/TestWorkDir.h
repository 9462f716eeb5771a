#pragma once
// The folder a test program may write into.
//
// ctest runs every test program with VELORIN_TEST_WORK naming a scratch folder of its own.
// A test program started by hand gets a fresh folder under the system's temporary folder
// instead, so that no test ever writes into the current folder or the source tree.

#include <filesystem>
#include <string>

namespace testsupport {

// VELORIN_TEST_WORK (made absolute) when it is set and not empty; otherwise a fresh folder
// "velorin-test-XXXXXX" in the temporary folder, made on first use and removed when the
// process that made it exits (a forked child leaves it alone).
const std::filesystem::path& workDir();

// An empty folder workDir()/Name: whatever was there before is removed first.
std::filesystem::path freshDir(const std::string& Name);

// An empty folder for the running GoogleTest test: workDir()/<Prefix><suite>_<test>, with
// the "/" of parameterised names made "_". Outside a test it is freshDir(Prefix).
std::filesystem::path testDir(const std::string& Prefix);

// The source tree, for the data files that tests read (never write): VELORIN_SOURCE_DIR
// when it is set, else the tree this program was built from.
std::filesystem::path sourceDir();

}  // namespace testsupport
