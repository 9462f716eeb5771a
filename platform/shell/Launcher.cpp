/*
 * Opens documents and addresses through an opener program and starts other programs, both as child
 * processes without a command interpreter. The free functions ask launcher() for the object to
 * use: the installed replacement, or else a desktop launcher built on first use. That launcher
 * prepares the argument or path, passes it to spawn and turns error numbers and exit codes into
 * the header's result constants. Opening watches the child for a limited time to catch an early
 * failure, while starting a program doesn't wait. A child left running is handed to a background
 * thread that collects it.
 */
#include "platform/shell/Launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "platform/rtl/SyncObjs.h"

extern char** environ;

namespace shell {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme:" at the start, the scheme being two or more letters, digits, "+", "-" or ".".
bool hasScheme(const std::string& s) {
  if (s.empty() || !isAsciiAlpha(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() && (isAsciiAlpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  // The minimum of two characters keeps a drive letter from passing as a scheme: in "C:\a.txt" the
  // scan stops at 1, in "mailto:x" it stops at 6.
  return i >= 2 && i < s.size() && s[i] == ':';
}

// Only the characters of s are lowered, so the prefix must be given in lower case.
bool startsWithNoCase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Works on its own copy. A string of blanks is already emptied by the first loop, which leaves b
// at 0 for the substr.
std::string trimmed(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  return s.substr(b);
}

// Collects a child that was left running, so that it does not stay a zombie.
void reapLater(pid_t pid) {
  // The thread is detached and holds only a copy of the pid, so the caller returns at once and
  // nothing has to join it.
  std::thread([pid] {
    int status = 0;
    // A wait interrupted by a signal is repeated; any other error ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Takes the error number that spawn returns, not errno. Anything without a case of its own counts
// as a lack of resources.
int spawnFailure(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    default: return kOutOfResources;
  }
}

// Starts path with argv in its own session (so that it outlives this program and no
// terminal signal of ours reaches it), stdin from /dev/null, in workingDir when given.
// Returns 0 and the pid, or the errno of the failure.
int spawn(const std::string& path, const std::vector<std::string>& args, bool searchPath,
          const std::string& workingDir, pid_t& pid) {
  // The pointers borrow the text of args, which must stay unchanged until the spawn call returns.
  // By convention args[0] is the program's own name.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list must end in a null pointer; the reserve above counts it in.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The folder is changed in the child only, before the program is executed. A path such as
  // "./tool" is therefore looked up in workingDir, while this process keeps its own folder.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // Both calls return the error number directly. The pid has meaning only when the result is 0.
  int rc = searchPath ? posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ)
                      : posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

DesktopLauncher::DesktopLauncher(std::string opener, int waitMs) : FOpener(std::move(opener)), FWaitMs(waitMs) {}

// The scheme test comes before the backslash replacement so that an address keeps its characters.
// With the current folder /home/u, "docs\a.pdf" becomes "/home/u/docs/a.pdf".
std::string DesktopLauncher::openerArgument(const String& target) {
  std::string s = trimmed(rtl::toUtf8(target));
  if (s.empty()) return s;
  if (hasScheme(s)) return s;
  if (startsWithNoCase(s, "www.")) return "http://" + s;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
      std::string base = cwd;
      // The root folder already ends in a slash, so none is added there.
      if (base.empty() || base.back() != '/') base += '/';
      s = base + s;
    }
  }
  return s;
}

int DesktopLauncher::openTarget(const String& target) {
  std::string arg = openerArgument(target);
  if (arg.empty()) return kFileNotFound;
  // Only absolute paths are checked on disk beforehand; addresses go straight to the opener.
  if (arg.front() == '/') {
    struct stat st {};
    if (stat(arg.c_str(), &st) != 0) {
      // Saved at once, because the calls below may overwrite errno.
      int err = errno;
      if (err == ENOENT) {
        // The lower bound of 1 keeps the root: "/a.txt" has its last slash at 0 and gives "/",
        // while "/x/a.txt" gives "/x". Whether that folder exists decides between the two results.
        std::string folder = arg.substr(0, std::max<std::size_t>(arg.rfind('/'), 1));
        struct stat dst {};
        return stat(folder.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) ? kFileNotFound : kPathNotFound;
      }
      return err == EACCES ? kAccessDenied : err == ENOTDIR ? kPathNotFound : kFileNotFound;
    }
  }

  pid_t pid = 0;
  bool searchPath = FOpener.find('/') == std::string::npos;
  int rc = spawn(FOpener, {FOpener, arg}, searchPath, {}, pid);
  // Without an opener there is no program to open anything with.
  if (rc != 0) return rc == ENOENT ? kNoAssociation : spawnFailure(rc);

  rtl::Clock& clock = rtl::clock();
  const uint32_t started = clock.tickCount();
  while (true) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      // An opener ended by a signal has no exit code to read.
      if (!WIFEXITED(status)) return kNoAssociation;
      switch (WEXITSTATUS(status)) {
        case 0: return kOpenOk;
        case 2: return kFileNotFound;  // the opener found no such file
        default: return kNoAssociation;  // no program for it, or the program failed
      }
    }
    if (got < 0 && errno != EINTR) return kOpenOk;  // collected elsewhere: it was started
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
    // ticks. The test follows the waitpid, so even a wait of 0 looks at the child once.
    if (static_cast<uint32_t>(clock.tickCount() - started) >= static_cast<uint32_t>(FWaitMs)) break;
    clock.sleep(10);
  }
  reapLater(pid);
  return kOpenOk;
}

// Success means that the process was started; its exit code is not reported.
int DesktopLauncher::startProgram(const String& program, const std::vector<String>& arguments,
                                  const String& workingDir) {
  std::string path = rtl::toUtf8(program);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return kFileNotFound;
  std::string dir = rtl::toUtf8(workingDir);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  // A relative program name is found in the working folder, as the platform's shell did.
  if (path.front() != '/' && path.find('/') == std::string::npos) path = "./" + path;
  // The adjusted path doubles as the program's first argument, ahead of the caller's.
  std::vector<std::string> args{path};
  for (const String& a : arguments) args.push_back(rtl::toUtf8(a));
  pid_t pid = 0;
  int rc = spawn(path, args, false, dir, pid);
  if (rc != 0) return spawnFailure(rc);
  reapLater(pid);
  return kOpenOk;
}

int RecordingLauncher::openTarget(const String& target) {
  Targets.push_back(target);
  return Result;
}

int RecordingLauncher::startProgram(const String& program, const std::vector<String>& arguments,
                                    const String& workingDir) {
  Starts.push_back({program, arguments, workingDir});
  return Result;
}

namespace {

// Null stands for the desktop launcher. The pointer is not owned, so a replacement must outlive
// its installation.
std::atomic<Launcher*> gLauncher{nullptr};

Launcher& desktop() {
  static DesktopLauncher instance;
  return instance;
}

}  // namespace

Launcher& launcher() {
  Launcher* l = gLauncher.load();
  return l ? *l : desktop();
}

void setLauncher(Launcher* replacement) { gLauncher.store(replacement); }

// The exchange installs the replacement and fetches the previous pointer in one step. Scopes can
// nest, provided they end in the reverse order of their creation.
ScopedLauncher::ScopedLauncher(Launcher& replacement) : FPrevious(gLauncher.exchange(&replacement)) {}

ScopedLauncher::~ScopedLauncher() { gLauncher.store(FPrevious); }

int openDocument(const String& target) { return launcher().openTarget(target); }

int openEmail(const String& address) { return launcher().openTarget(u"mailto:" + address); }

int startProgram(const String& program, const std::vector<String>& arguments, const String& workingDir) {
  return launcher().startProgram(program, arguments, workingDir);
}

}  // namespace shell
