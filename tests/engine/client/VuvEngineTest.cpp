// Engine start-up and shut-down: counted calls in this process (whose engine the test
// environment started), and whole runs in processes of their own, where the last shut-down
// frees what the engine made and the leak checker sees the end.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvEngine.h"
#include "engine/client/VuvJobs.h"
#include "engine/query/TplFile.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/tables/VuvLockFile.h"
#include "tests/support/TestPrograms.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Runs the probe program with its arguments: its output (standard error included) and its
// exit status.
std::string runProbe(const std::string& Arguments, int& Status) {
  const std::string command = std::string(VELORIN_ENGINE_PROBE) + " " + Arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    Status = -1;
    return "cannot start the probe";
  }
  std::string out;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  Status = pclose(pipe);
  return out;
}

}  // namespace

TEST(EngineStartup, AProgramThatNeverOpensADatabaseStartsAndStopsCleanly) {
  int status = -1;
  EXPECT_EQ(runProbe("plain", status), "ok\n");
  EXPECT_EQ(status, 0);
}

TEST(EngineStartup, StartUpsAndShutDownsAreCountedInTheirOwnProcess) {
  int status = -1;
  EXPECT_EQ(runProbe("twice", status), "ok\n");
  EXPECT_EQ(status, 0);
}

TEST(EngineStartup, TheLastShutDownClosesACursorLeftOpen) {
  const std::filesystem::path db = testsupport::testDir("probe_") / "Iktato";
  int status = -1;
  EXPECT_EQ(runProbe("cursor '" + db.string() + "'", status), "ok\n");
  EXPECT_EQ(status, 0);
}

TEST(EngineStartup, ADataModuleDestroyedBeforeShutDownLeavesNothingBehind) {
  const std::filesystem::path db = testsupport::testDir("probe_") / "Modul";
  int status = -1;
  EXPECT_EQ(runProbe("datamodule '" + db.string() + "'", status), "ok\n");
  EXPECT_EQ(status, 0);
}

TEST(EngineStartup, AStartUpInsideARunningEngineOnlyCounts) {
  const std::int32_t before = client::engineStartupCount();
  ASSERT_GE(before, 1);
  TPrintAdapter* adapter = flat::PrintAdapter();
  ASSERT_NE(adapter, nullptr);
  {
    client::EngineScope scope;
    EXPECT_EQ(client::engineStartupCount(), before + 1);
    EXPECT_EQ(flat::PrintAdapter(), adapter);
  }
  EXPECT_EQ(client::engineStartupCount(), before);
  // What the start-up made is still there.
  EXPECT_EQ(flat::PrintAdapter(), adapter);
  EXPECT_EQ(DataFuncCount(), 28);
  EXPECT_NE(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
  EXPECT_TRUE(storage::queryLanguages().createCompiler);
}

TEST(EngineStartup, LockWaitsAreFiveMillisecondStepsAndFourThousandTries) {
  EXPECT_EQ(TVuvLockFile::LockWaitUnit, 5u);
  EXPECT_EQ(TVuvLockFile::LockRetries, 4000);
  EXPECT_EQ(TVuvLockFile::LockWaitUnit * TVuvLockFile::LockRetries, 20000u);
}
