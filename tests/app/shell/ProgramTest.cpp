// The built program: started with a fresh data folder on the offscreen platform it makes its
// database folder with the fixed tables, works in it, shows its main window and keeps running
// until terminated.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/shell/AppSchema.h"
#include "engine/client/VuvDataSet.h"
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

// What the program told on its pipe: the message boxes it put up, and whether it came to
// show its main window.
struct Report {
  std::vector<std::pair<std::string, std::string>> Boxes;  // caption, text
  bool Shown = false;
};

// Reads the program's lines until "shown", or until it closes the pipe by ending.
Report readReport(int Fd) {
  Report r;
  for (;;) {
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(Fd, &c, 1)) == 1 && c != '\n') line += c;
    if (n != 1) return r;
    if (line == "shown") {
      r.Shown = true;
      return r;
    }
    if (line.rfind("box ", 0) == 0) {
      const std::size_t tab = line.find('\t', 4);
      if (tab == std::string::npos)
        r.Boxes.emplace_back(line.substr(4), "");
      else
        r.Boxes.emplace_back(line.substr(4, tab - 4), line.substr(tab + 1));
    }
  }
}

// The names of the files the process has open.
std::set<std::string> openFileNames(pid_t Pid) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec) names.insert(target.filename().string());
  }
  return names;
}

void expectRunsUntilTerminated(Started& s, const fs::path& Folder) {
  ASSERT_GT(s.Pid, 0) << "VELORIN_PROGRAM names no program";
  const Report report = readReport(s.Shown);
  ::close(s.Shown);
  EXPECT_TRUE(report.Shown);
  // A fresh database has no tasks for today: start-up says so in its box.
  ASSERT_EQ(report.Boxes.size(), 1u);
  EXPECT_EQ(report.Boxes[0].first, "Figyelem:");
  EXPECT_EQ(report.Boxes[0].second, "Mai napra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!");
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
  const Report report = readReport(s.Shown);
  ::close(s.Shown);
  EXPECT_TRUE(report.Shown);
  EXPECT_EQ(report.Boxes.size(), 1u);  // the first missing table's message
  EXPECT_FALSE(fs::exists(named / "Irsz.tdbt"));
  EXPECT_EQ(fs::file_size(named / "Config.tdbt"), 0u);
  ::kill(s.Pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(s.Pid, &status, 0), s.Pid);
}

TEST(Program, AFolderMissingThePostalCodesStopsStartUpThereWithTheEnginesMessage) {
  const fs::path named = testsupport::testDir("program_") / "noirsz";
  fs::create_directories(named);
  PrepareDatabaseFolder(named);
  int removed = 0;
  for (const auto& e : fs::directory_iterator(named)) {
    if (e.path().stem() == "Irsz") {
      fs::remove(e.path());
      ++removed;
    }
  }
  ASSERT_GT(removed, 0);
  // What the engine says of the missing table, asked of it here on the same folder.
  const String folder = rtl::fromUtf8(fs::canonical(named).string());
  client::TVuvDatabase database(nullptr, u"ProgramTestDb");
  database.SetLocation(folder);
  database.Open();
  String expected;
  {
    client::TVuvTable irsz(nullptr);
    irsz.SetDatabaseName(u"ProgramTestDb");
    irsz.SetTableName(u"Irsz");
    try {
      irsz.Open();
    } catch (Exception& e) {
      expected = e.Message();
    }
  }
  ASSERT_FALSE(expected.empty());

  Started s = startProgram({}, {named.string()});
  ASSERT_GT(s.Pid, 0) << "VELORIN_PROGRAM names no program";
  const Report report = readReport(s.Shown);
  ::close(s.Shown);
  EXPECT_TRUE(report.Shown);
  // The engine's message as it is, in the plain box under the program's title, and nothing
  // after it: the start-up stopped there.
  ASSERT_EQ(report.Boxes.size(), 1u);
  EXPECT_EQ(report.Boxes[0].first, "Velorin");
  EXPECT_EQ(report.Boxes[0].second, rtl::toUtf8(expected));
  // The tables before it are open in the program, those after it are not.
  const std::set<std::string> open = openFileNames(s.Pid);
  for (const char* before : {"Cimtar.tdbt", "Cimtar_Tmp.tdbt"}) EXPECT_EQ(open.count(before), 1u) << before;
  for (const char* after : {"Nevn.tdbt", "Orsz.tdbt", "Config.tdbt", "Iktkonyv.tdbt"})
    EXPECT_EQ(open.count(after), 0u) << after;
  // Nor did it come to record its folder in Config.
  {
    client::TVuvTable config(nullptr);
    config.SetDatabaseName(u"ProgramTestDb");
    config.SetTableName(u"Config");
    config.Open();
    EXPECT_EQ(config.RecordCount(), 0);
    config.Close();
  }
  database.Close();
  int status = 0;
  EXPECT_EQ(::waitpid(s.Pid, &status, WNOHANG), 0) << "the program ended on its own";
  ::kill(s.Pid, SIGTERM);
  ASSERT_EQ(::waitpid(s.Pid, &status, 0), s.Pid);
}

}  // namespace
