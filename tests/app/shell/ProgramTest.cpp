// The built program: started with a fresh data folder on the offscreen platform it makes its
// database folder with the fixed tables, works in it, shows its main window and keeps running
// until terminated.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/shell/AppSchema.h"
#include "tests/support/TestWorkDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t Pid = -1;
  int Shown = -1;  // read end of the pipe on which the program says it has shown its window
};

// Starts the program with the extra environment entries and arguments.
Started startProgram(const std::vector<std::string>& Env, const std::vector<std::string>& Args) {
  const char* program = std::getenv("VELORIN_PROGRAM");
  Started s;
  if (program == nullptr || *program == '\0') return s;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return s;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("VELORIN_SHOWN_FD=" + std::to_string(fds[1]));
  for (const std::string& e : Env) env.push_back(e);
  std::vector<std::string> args{program};
  for (const std::string& a : Args) args.push_back(a);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // the write end stays open in the program
    ::execve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  s.Pid = pid;
  s.Shown = fds[0];
  return s;
}

// Blocks until the program writes its line or closes the pipe by ending.
std::string readShown(int Fd) {
  std::string line;
  char c;
  while (::read(Fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void expectRunsUntilTerminated(Started& s, const fs::path& Folder) {
  ASSERT_GT(s.Pid, 0) << "VELORIN_PROGRAM names no program";
  EXPECT_EQ(readShown(s.Shown), "shown");
  ::close(s.Shown);
  int status = 0;
  EXPECT_EQ(::waitpid(s.Pid, &status, WNOHANG), 0) << "the program ended on its own";
  EXPECT_TRUE(fs::is_directory(Folder));
  for (const TAppTable& t : FixedTables())
    EXPECT_TRUE(fs::exists(Folder / (std::u16string(t.Name) + u".tdbt"))) << fs::path(t.Name).string();
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(s.Pid) + "/cwd", ec), Folder);
  ::kill(s.Pid, SIGTERM);
  ASSERT_EQ(::waitpid(s.Pid, &status, 0), s.Pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(Program, AFreshDataFolderGetsTheDatabaseFolderAndTheWindowStaysOpen) {
  const fs::path data = testsupport::testDir("program_");
  Started s = startProgram({"XDG_DATA_HOME=" + data.string()}, {});
  expectRunsUntilTerminated(s, data / "velorin" / "database");
}

TEST(Program, AFolderNamedOnTheCommandLineIsUsed) {
  const fs::path dir = testsupport::testDir("program_");
  const fs::path named = dir / "shared" / "iktatas";
  Started s = startProgram({"XDG_DATA_HOME=" + (dir / "unused").string()}, {named.string()});
  expectRunsUntilTerminated(s, named);
  EXPECT_FALSE(fs::exists(dir / "unused"));
}

TEST(Program, TwoProgramsStartedAtOnceOnOneEmptyFolderBothOpenIt) {
  const fs::path named = testsupport::testDir("program_") / "shared";
  Started first = startProgram({}, {named.string()});
  Started second = startProgram({}, {named.string()});
  expectRunsUntilTerminated(first, named);
  expectRunsUntilTerminated(second, named);
}

TEST(Program, AFolderHoldingSomeTablesIsLeftAsItIs) {
  const fs::path named = testsupport::testDir("program_") / "partial";
  fs::create_directories(named);
  {
    std::FILE* f = std::fopen((named / "Config.tdbt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  Started s = startProgram({}, {named.string()});
  ASSERT_GT(s.Pid, 0);
  EXPECT_EQ(readShown(s.Shown), "shown");
  ::close(s.Shown);
  EXPECT_FALSE(fs::exists(named / "Irsz.tdbt"));
  EXPECT_EQ(fs::file_size(named / "Config.tdbt"), 0u);
  ::kill(s.Pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(s.Pid, &status, 0), s.Pid);
}

}  // namespace
