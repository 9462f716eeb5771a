#pragma once
// The test side of the table helper (helper/TableHelper.cpp): starts it as a separate
// process, sends it commands one line at a time and reads its answers. A helper that is
// still running when the object ends is told to quit, and killed when it does not. A helper
// that died by itself makes a command fail ("helper gone"); writing to its pipe must not kill
// the test with SIGPIPE, which would end the run without a word of what happened.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestPrograms.h"

class HelperProcess {
 public:
  HelperProcess() {
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[0]);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      ::execl(VELORIN_TABLE_HELPER, VELORIN_TABLE_HELPER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~HelperProcess() {
    if (pid_ > 0) {
      const std::string quit = "quit\n";
      if (::write(in_, quit.data(), quit.size()) != static_cast<ssize_t>(quit.size()) || !waitExit(10000)) kill();
    }
    ::close(in_);
    ::close(out_);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Sends one command without waiting for its answer.
  void send(const std::string& Command) {
    const std::string line = Command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("helper gone");
  }
  // The next answer line; "timeout" when none came within TimeoutMs, "eof" when the
  // helper ended.
  std::string answer(int TimeoutMs = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "timeout";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "eof";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // A whole line that has arrived already, taken without waiting; false when none is there
  // yet (or the helper ended: ended() says so).
  bool lineNow(std::string& Line) {
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        Line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      if (ended_ || ::poll(&p, 1, 0) <= 0) return false;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool ended() const { return ended_; }
  // The descriptor the answers arrive on, for a poll over several helpers.
  int outputFd() const { return out_; }
  // Sends a command and waits for its answer.
  std::string call(const std::string& Command, int TimeoutMs = 60000) {
    send(Command);
    return answer(TimeoutMs);
  }
  // Opens a table with OpenCommand, appends Values to it (an empty table) in a transaction,
  // writes the changes to the file and dies there, its transaction unfinished; waits for its
  // end. Answers "" when every step answered as it should, else the step and its answer.
  std::string dieInsideTransaction(const std::string& OpenCommand, std::initializer_list<int> Values) {
    std::vector<std::pair<std::string, std::string>> steps{{OpenCommand, "ok 0"}, {"beginwrite 1", "ok 0"}};
    int n = 0;
    for (int v : Values) steps.emplace_back("append " + std::to_string(v), "ok " + std::to_string(++n));
    steps.emplace_back("flush", "ok 0");  // the changes reach the file before the crash
    for (const auto& [command, expected] : steps)
      if (const std::string got = call(command); got != expected) return command + ": " + got;
    send("die");
    return waitExit(10000) ? "" : "die: still running";
  }
  // Kills the process at once (as a crash would) and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits until the process ended by itself; false on time-out.
  bool waitExit(int TimeoutMs) {
    if (pid_ <= 0) return true;
    for (int waited = 0; waited <= TimeoutMs; waited += 5) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      ::usleep(5000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};
