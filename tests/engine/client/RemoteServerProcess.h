#pragma once
// The test side of the server process (server/RemoteServer.cpp): starts it, learns its port from
// its first output line and points the channel at it (VELORIN_SERVER_PORT), so that a location
// "Data@127.0.0.1" reaches it. A script server ends by itself once its client closed; a serving
// one when its standard input closes. A process still running when the object ends is killed.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/TestPrograms.h"
#include <vector>

#include "engine/client/VuvNPipeComm.h"
#include "engine/storage/ZazMemoryStream.h"

namespace remotetest {

// The bytes of a message as the server's log writes them: upper-case hex, no blanks.
inline std::string hexOf(const std::uint8_t* Data, std::size_t Size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < Size; ++i) {
    out += digits[Data[i] >> 4];
    out += digits[Data[i] & 15];
  }
  return out;
}

// A hex text without its blanks (fixtures are written in groups for reading).
inline std::string h(const std::string& Spaced) {
  std::string out;
  for (char c : Spaced)
    if (c != ' ') out += c;
  return out;
}

// One reply frame's bytes as hex: kind, echoed request number, then what Write adds.
inline std::string reply(std::int16_t No, const std::function<void(client::TVuvFormatter&)>& Write = {},
                         std::int16_t Kind = 2) {
  ZazMemoryStream s;
  client::TVuvFormatter f(&s);
  f.WriteInt16(Kind);
  f.WriteInt16(No);
  if (Write) Write(f);
  return hexOf(s.Memory(), static_cast<std::size_t>(s.Size()));
}

inline std::string reply16(std::int16_t No, std::int16_t Result) {
  return reply(No, [&](client::TVuvFormatter& F) { F.WriteInt16(Result); });
}

class ServerProcess {
 public:
  // Mode "script" with Args {script file, log file}, or "serve" with {root folder}.
  ServerProcess(const std::string& Mode, const std::vector<std::string>& Args) {
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[0]);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::close(fromChild[1]);
      std::vector<const char*> argv{VELORIN_REMOTE_SERVER, Mode.c_str()};
      for (const std::string& a : Args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      ::execv(VELORIN_REMOTE_SERVER, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    const std::string first = line();
    if (first.rfind("port ", 0) != 0) throw std::runtime_error("server did not start: " + first);
    port_ = std::stoi(first.substr(5));
    ::setenv("VELORIN_SERVER_PORT", std::to_string(port_).c_str(), 1);
  }
  ~ServerProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !waitEnd()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // Closes the server's input (a serving server then ends) and waits until the process ended,
  // bounded so that a server that hangs fails the test instead of the run.
  bool waitEnd() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
    if (pid_ <= 0) return true;
    // The process ends its output when it exits.
    char sink[256];
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      if (::read(out_, sink, sizeof sink) <= 0) break;
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return true;
  }

 private:
  std::string line() {
    std::string out;
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return "timeout";
      if (::read(out_, &c, 1) <= 0) return out;
      if (c == '\n') return out;
      out += c;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// A server answering from a script in Dir; log() gives what it received, once its client closed.
class ScriptServer {
 public:
  ScriptServer(const std::filesystem::path& Dir, const std::vector<std::string>& Steps)
      : script_(Dir / "script.txt"), log_(Dir / "server.log") {
    std::filesystem::create_directories(Dir);
    std::ofstream out(script_, std::ios::trunc);
    for (const std::string& s : Steps) out << s << '\n';
    out.close();
    process_ = std::make_unique<ServerProcess>("script", std::vector<std::string>{script_.string(), log_.string()});
  }
  // The log's lines, after the server ended; "recv <hex>" for each message it received.
  std::vector<std::string> log() {
    EXPECT_TRUE(process_->waitEnd()) << "the script server did not end";
    std::vector<std::string> lines;
    std::ifstream in(log_);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
  }
  // Only the messages received, as hex.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const std::string& l : log())
      if (l.rfind("recv ", 0) == 0) out.push_back(l.substr(5));
    return out;
  }

 private:
  std::filesystem::path script_, log_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace remotetest
