#include "platform/shell/Launcher.h"

#include "platform/rtl/SyncObjs.h"
#include "tests/support/TestWorkDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) {
  return fs::canonical(testsupport::freshDir("shell_" + name));
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes an executable script standing in for the desktop's opener or a program.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A pipe a started program writes "END" into once its output is complete. Reading it waits
// for the program however long the machine takes, with no time limit of the test's own.
// The program leaves the writing to a child of its own and ends at once, so the launcher
// sees it end as it would without the pipe.
fs::path donePipe(const fs::path& dir) {
  fs::path p = dir / "done";
  if (mkfifo(p.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << p;
  return p;
}

std::string signalDone(const fs::path& pipe) { return "\n(echo END > '" + pipe.string() + "') &"; }

// The output a started program wrote, read once it has said through its pipe that it is done.
std::string awaitOutput(const fs::path& out, const fs::path& pipe) {
  EXPECT_EQ(readText(pipe), "END\n");
  return readText(out);
}

String S(const std::string& s) { return rtl::fromUtf8(s); }

// An opener that writes its argument count and each argument on a line of its own, then,
// when given a pipe, says so through it.
std::string recorder(const fs::path& out, int exitCode = 0, const fs::path& pipe = {}) {
  return "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo END; } > '" + out.string() +
         "'" + (pipe.empty() ? std::string() : signalDone(pipe)) + "\nexit " + std::to_string(exitCode);
}

TEST(Launcher, SeamRecordsMailtoForAnEmailClick) {
  shell::RecordingLauncher rec;
  shell::ScopedLauncher scope(rec);
  EXPECT_EQ(shell::openEmail(u"kov\u00e1cs.j\u00e1nos@p\u00e9lda.hu"), shell::kOpenOk);
  EXPECT_EQ(shell::openEmail(u""), shell::kOpenOk);
  EXPECT_EQ(shell::openDocument(u"http://www.pelda.hu"), shell::kOpenOk);
  rec.Result = shell::kFileNotFound;
  EXPECT_FALSE(shell::succeeded(shell::openDocument(u"/nincs/Le\u00edr\u00e1s.pdf")));
  EXPECT_EQ(shell::startProgram(u"Update.exe", {u"update.nfo"}, u"/prog"), shell::kFileNotFound);
  std::vector<String> expected{u"mailto:kov\u00e1cs.j\u00e1nos@p\u00e9lda.hu", u"mailto:",
                               u"http://www.pelda.hu", u"/nincs/Le\u00edr\u00e1s.pdf"};
  EXPECT_EQ(rec.Targets, expected);
  ASSERT_EQ(rec.Starts.size(), 1u);
  EXPECT_EQ(rec.Starts[0].Program, u"Update.exe");
  EXPECT_EQ(rec.Starts[0].Arguments, std::vector<String>{u"update.nfo"});
  EXPECT_EQ(rec.Starts[0].WorkingDir, u"/prog");
}

TEST(Launcher, ScopedSeamRestoresThePreviousLauncher) {
  shell::Launcher* before = &shell::launcher();
  {
    shell::RecordingLauncher rec;
    shell::ScopedLauncher scope(rec);
    EXPECT_EQ(&shell::launcher(), &rec);
  }
  EXPECT_EQ(&shell::launcher(), before);
  EXPECT_NE(dynamic_cast<shell::DesktopLauncher*>(before), nullptr);
}

TEST(Launcher, OpenerArgument) {
  fs::path dir = freshDir("arg");
  fs::current_path(dir);
  struct Case {
    String target;
    std::string argument;
  } cases[] = {
      {u"mailto:info@pelda.hu", "mailto:info@pelda.hu"},
      {u"mailto:", "mailto:"},
      {u"https://pelda.hu/a b?x=1&y=$HOME", "https://pelda.hu/a b?x=1&y=$HOME"},
      {u"www.pelda.hu", "http://www.pelda.hu"},
      {u"  WWW.Pelda.hu ", "http://WWW.Pelda.hu"},
      {u"/tmp/a.pdf", "/tmp/a.pdf"},
      {u"Le\u00edr\u00e1s.pdf", dir.string() + "/Le\xc3\xad" "r\xc3\xa1s.pdf"},
      {u"docs\\2024\\level.doc", dir.string() + "/docs/2024/level.doc"},
      {u"-x.pdf", dir.string() + "/-x.pdf"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::DesktopLauncher::openerArgument(c.target), c.argument);
}

TEST(Launcher, OpenerGetsTheTargetAsOneArgumentWithoutAShell) {
  fs::path dir = freshDir("onearg");
  fs::path out = dir / "args.txt";
  fs::path done = donePipe(dir);
  shell::DesktopLauncher desktop(script(dir, "opener", recorder(out, 0, done)).string());
  std::string name = "a b; $(touch pwned) 'q\" `id` \xc5\x91.txt";
  std::ofstream(dir / name) << "x";
  EXPECT_EQ(desktop.openTarget(S((dir / name).string())), shell::kOpenOk);
  EXPECT_EQ(awaitOutput(out, done), "1\n[" + (dir / name).string() + "]\nEND\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  fs::remove(out);
  EXPECT_EQ(desktop.openTarget(u"mailto:kiss.anna@pelda.hu"), shell::kOpenOk);
  EXPECT_EQ(awaitOutput(out, done), "1\n[mailto:kiss.anna@pelda.hu]\nEND\n");
}

TEST(Launcher, FailuresAreReportedAtOrBelow32) {
  fs::path dir = freshDir("fail");
  fs::path out = dir / "args.txt";
  std::ofstream(dir / "level.doc") << "x";
  fs::path failing = script(dir, "failing", recorder(out, 4));     // no program could open it
  fs::path notFound = script(dir, "notfound", recorder(out, 2));   // the opener found no file
  struct Case {
    const char* label;
    std::string opener;
    String target;
    int result;
    bool openerRuns;
  } cases[] = {
      {"action failed", failing.string(), S((dir / "level.doc").string()), shell::kNoAssociation, true},
      {"opener finds no file", notFound.string(), u"http://pelda.hu", shell::kFileNotFound, true},
      {"missing file", failing.string(), S((dir / "nincs.pdf").string()), shell::kFileNotFound, false},
      {"missing folder", failing.string(), S((dir / "nincs" / "a.pdf").string()), shell::kPathNotFound, false},
      {"empty target", failing.string(), u"", shell::kFileNotFound, false},
      {"no opener installed", (dir / "no-such-opener").string(), u"http://pelda.hu", shell::kNoAssociation, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(out);
    shell::DesktopLauncher desktop(c.opener);
    int result = desktop.openTarget(c.target);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(shell::succeeded(result));
    EXPECT_EQ(fs::exists(out), c.openerRuns);
  }
}

TEST(Launcher, OpenerThatStaysRunningCountsAsStarted) {
  fs::path dir = freshDir("stays");
  // The opener waits on one pipe until the test lets it go, then answers through another, so
  // it runs for as long as the test wants whatever the machine's load.
  fs::path go = dir / "go";
  fs::path done = dir / "done";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  fs::path opener = script(dir, "opener", "read x < '" + go.string() + "'; echo END > '" + done.string() + "'");
  rtl::ManualClock clock;
  rtl::ClockOverride override(clock);
  shell::DesktopLauncher desktop(opener.string(), 2000);
  EXPECT_EQ(desktop.openTarget(u"https://pelda.hu"), shell::kOpenOk);
  EXPECT_GE(clock.sleptMilliseconds(), 2000u);  // it waited the whole time on the clock
  // It kept running after the answer: it still reads the pipe and answers.
  std::ofstream(go) << "go\n";
  EXPECT_EQ(readText(done), "END\n");
}

TEST(Launcher, StartProgramRunsInItsFolderWithItsArguments) {
  fs::path dir = freshDir("start");
  fs::path prog = dir / "prog dir";
  fs::create_directories(prog);
  fs::path other = freshDir("start_elsewhere");
  fs::current_path(other);
  fs::path done = donePipe(dir);
  script(prog, "Update",
         "{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo END; } > out.txt" + signalDone(done));
  shell::DesktopLauncher desktop;
  EXPECT_EQ(desktop.startProgram(u"Update", {u"update.nfo"}, S(prog.string())), shell::kOpenOk);
  EXPECT_EQ(awaitOutput(prog / "out.txt", done), prog.string() + "\n1\n[update.nfo]\nEND\n");
  EXPECT_EQ(desktop.startProgram(u"Nincs", {}, S(prog.string())), shell::kFileNotFound);
  EXPECT_EQ(desktop.startProgram(S((prog / "Update").string()), {u"a b", u"$x"}, {}), shell::kOpenOk);
  EXPECT_EQ(awaitOutput(other / "out.txt", done), other.string() + "\n2\n[a b]\n[$x]\nEND\n");
}

}  // namespace
