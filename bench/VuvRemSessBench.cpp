// The remote session's cost per request: 10^4 VuvTableGetRecord calls through the connection to
// a server process on the loopback address (which serves them through its own local flat
// procedures), beside the same 10^4 calls on a local cursor of the same table. One run, no
// peer: the figures are microseconds per request on each side and their ratio. The side that
// runs first alternates from one iteration to the next.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvEng.h"
#include "engine/query/VuvCursor.h"
#include "platform/rtl/RtlString.h"
#include "tests/support/TestPrograms.h"

#ifdef VELORIN_REMOTE_SERVER

namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 10000;
constexpr int kRows = 100;

TVuvFieldSpec column(const String& Name, std::int16_t Type, std::int32_t Param) {
  TVuvFieldSpec f;
  f.Name = Name;
  f.FldType = Type;
  f.Param = Param;
  return f;
}

// The test server in its serving mode, on the databases under Root.
class Server {
 public:
  // Starts the server as a child process with its standard input and output on two pipes, then
  // waits for its port line. If a pipe, the fork or the exec fails, no such line arrives and ok()
  // stays false; the constructor itself reports nothing.
  explicit Server(const fs::path& Root) {
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      const std::string root = Root.string();
      ::execl(VELORIN_REMOTE_SERVER, VELORIN_REMOTE_SERVER, "serve", root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    // Reads byte by byte up to the line end, waiting at most 60 seconds for each byte. A line
    // "port 5123" puts "5123" into the environment variable, which has to happen before the remote
    // session is created.
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("port ", 0) == 0) {
      ::setenv("VELORIN_SERVER_PORT", line.substr(5).c_str(), 1);
      ok_ = true;
    }
  }
  // Closing the child's standard input is the only notice it gets to stop, so it must come before
  // waitpid, which blocks without a limit. The output pipe is closed last, so the child can still
  // write while it ends.
  ~Server() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_ >= 0) ::close(out_);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ok_ = false;
};

// Ok is only ever cleared, and a failed call does not end the loop, so the time covers all the
// calls. For example, 0.05 seconds for 10000 calls gives 5 microseconds per call.
double microsPerCall(std::int16_t Hdl, std::vector<std::uint8_t>& Record, bool& Ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i)
    if (VuvTableGetRecord(Hdl, Record.data(), static_cast<std::int32_t>(Record.size())) != 0) Ok = false;
  return peer::seconds(start) * 1e6 / kCalls;
}

void BM_RemoteGetRecord(benchmark::State& State) {
  flat::VuvEngStartUp();
  // Declared before the server, so it is destroyed after it: the server process has ended by the
  // time the folder object goes.
  peer::ScratchDir dir("remote_session");
  const String db = rtl::fromUtf8((dir.path / "Adatbazis").string());
  const std::int16_t sess = VuvCreateSession(u"");
  // Each step runs only if the ones before it succeeded. These calls answer 0 for success, while
  // those that give a handle answer a positive number.
  bool ok = sess > 0 && VuvSessCreateDatabase(sess, 0, db.c_str(), 0, 1, u"") == 0 &&
            VuvSessOpenDb(sess, db.c_str(), u"", u"", 0, 0) == 0;
  TVuvTableInfo info{};
  flat::CopyText(u"Irat", info.FileName, 255);
  info.Level = 6;
  info.EncryptionMethod = temDefault;
  // The array order sets the field numbers used below, counted from 1: Szam is 1, Ertek 2 and Nev
  // 3. The count passed to VuvSessCreateTable must match the array.
  const TVuvFieldSpec fields[] = {column(u"Szam", 16, 0), column(u"Ertek", 16, 0), column(u"Nev", 1, 40)};
  ok = ok && VuvSessCreateTable(sess, info, u"", 3, fields, 0, nullptr, 0, nullptr, 0, nullptr) == 0;
  const std::int16_t rltn = ok ? VuvSessOpenTable(sess, u"Irat", u"", 15, true, false) : -1;
  const std::int16_t local = rltn > 0 ? VuvTableCreate(rltn, u"") : -1;
  // This one test covers all the steps above, because a failure in any of them leaves local at -1.
  ok = local > 0;
  // The remote cursor reads into this same buffer, since it is opened on the same table.
  std::vector<std::uint8_t> record(ok ? static_cast<std::size_t>(VuvTableGetRecordSize(local)) : 0);
  for (int i = 0; ok && i < kRows; ++i) {
    // A row is appended, its record fetched, filled field by field from text, stored and
    // confirmed. Row 3 gets "3", "21" and "Iktatott irat 3".
    TVuvRelation* relation = TableCursors(local)->Relation();
    ok = VuvTableAppend(local) == 0 &&
         VuvTableGetRecord(local, record.data(), static_cast<std::int32_t>(record.size())) == 0;
    relation->SetAsStringA(record.data(), 1, std::to_string(i), false);
    relation->SetAsStringA(record.data(), 2, std::to_string(i * 7), false);
    relation->SetAsStringA(record.data(), 3, "Iktatott irat " + std::to_string(i), false);
    ok = ok && VuvTableSetRecord(local, record.data(), static_cast<std::int32_t>(record.size())) == 0 &&
         VuvTableAppendConfirm(local) == 0;
  }
  // The timed loops never move a cursor, so every local call reads this first row, and the remote
  // cursor is put on its own first row below.
  ok = ok && VuvTableFirst(local) >= 0;

  Server server(dir.path);
  const String location = u"Adatbazis@127.0.0.1";
  const std::int16_t remoteSess = server.ok() ? VuvCreateSession(location.c_str()) : -1;
  ok = ok && remoteSess > 0 && VuvSessOpenDb(remoteSess, location.c_str(), u"", u"", 0, 0) == 0;
  const std::int16_t remoteRltn = ok ? VuvSessOpenTable(remoteSess, u"Irat", u"", 15, true, false) : -1;
  const std::int16_t remote = remoteRltn > 0 ? VuvTableCreate(remoteRltn, u"") : -1;
  // A remote cursor handle below 256 counts as a failure here, while the local one only has to be
  // positive.
  ok = ok && remote >= 256 && VuvTableFirst(remote) >= 0;
  if (!ok) {
    // After this the timed loop does no work, but the function runs on so that the clean-up at its
    // end still happens.
    State.SkipWithError("the tables could not be made or reached");
  }
  std::vector<double> remoteTimes, localTimes;
  bool first = true;
  for (auto _ : State) {
    if (!ok) break;
    double r = 0, l = 0;
    if (first) {
      r = microsPerCall(remote, record, ok);
      l = microsPerCall(local, record, ok);
    } else {
      l = microsPerCall(local, record, ok);
      r = microsPerCall(remote, record, ok);
    }
    // With four iterations each side goes first twice, so an advantage from running second falls
    // on both alike.
    first = !first;
    remoteTimes.push_back(r);
    localTimes.push_back(l);
  }
  // With no times recorded, the set-up had already failed and given its own message, which this
  // must not replace.
  if (!ok && !remoteTimes.empty()) State.SkipWithError("a request failed");
  // Takes a copy, so sorting leaves the caller's list alone. For an even count it picks the upper
  // middle value: 5, 6, 8, 9 gives 8; an empty list gives 0.
  auto median = [](std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0.0 : V[V.size() / 2];
  };
  const double r = median(remoteTimes), l = median(localTimes);
  State.counters["remote_us_per_call"] = r;
  State.counters["local_us_per_call"] = l;
  State.counters["remote_to_local"] = l > 0 ? r / l : 0;
  // The remote session is deleted while the server process still runs, as the Server object lives
  // until the function returns. The local cursor, database and session follow, and the engine is
  // shut down last.
  if (remoteSess > 0) VuvSessDelete(remoteSess);
  if (local > 0) VuvTableDelete(local);
  if (sess > 0) {
    VuvSessCloseDb(sess);
    VuvSessDelete(sess);
  }
  flat::VuvEngShutDown();
}

}  // namespace

BENCHMARK(BM_RemoteGetRecord)->Iterations(4)->Unit(benchmark::kMillisecond);

#endif
