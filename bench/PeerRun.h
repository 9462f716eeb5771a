#pragma once
// Shared pieces of the storage benchmarks that measure the engine beside SQLite in the same
// run: a SQLite database set up for the same work as our side, and the bookkeeping of paired
// runs. Each benchmark iteration runs both sides once; the side that runs first alternates
// from one iteration to the next, every iteration's figures are kept, and the counters give
// the median seconds of each side per phase and the median of the per-pair ratios
// (ours / SQLite: below 1 is faster).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace peer {

namespace fs = std::filesystem;

inline double seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

// A scratch folder of its own for one benchmark, removed with the object.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const std::string& Name)
      : path(fs::temp_directory_path() / ("velorin_" + Name + "_" + std::to_string(getpid()))) {
    renew();
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Empties the folder between runs.
  void renew() const {
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
  }
};

inline std::int64_t fileBytes(const fs::path& File) {
  std::error_code ec;
  const auto n = fs::file_size(File, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Opens a new SQLite database matched to a side of ours that neither journals nor forces its
// writes to the disk: pages of 4096 bytes, no rollback journal, no sync, and a page cache of
// CacheKB kilobytes (our side's cache limit).
inline sqlite3* openMatched(const fs::path& File, std::int64_t CacheKB) {
  sqlite3* db = nullptr;
  sqlite3_open(File.string().c_str(), &db);
  const std::string setup = "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                            "PRAGMA cache_size=-" + std::to_string(CacheKB) + ";";
  sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  return db;
}

inline void exec(sqlite3* Db, const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }

inline sqlite3_stmt* prepare(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Db, Sql, -1, &st, nullptr);
  return st;
}

inline double median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const std::size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// The figures of all iterations of one benchmark, by phase.
class Pairs {
 public:
  // Whether our side runs first in the coming iteration (every other one).
  bool oursFirst() const { return FRuns % 2 == 0; }
  // Ends an iteration.
  void next() { ++FRuns; }
  // One phase of one iteration: our seconds (or bytes) and the peer's.
  void add(const std::string& Phase, double Ours, double Peer) {
    auto& p = FPhases[Phase];
    p.ours.push_back(Ours);
    p.peer.push_back(Peer);
    p.ratio.push_back(Peer > 0 ? Ours / Peer : 0);
  }
  // A figure of our side alone beside another figure of ours (named Base).
  void addOwn(const std::string& Phase, double Ours, const std::string& Base, double Other) {
    auto& p = FOwn[Phase + "_vs_" + Base];
    p.ours.push_back(Ours);
    p.peer.push_back(Other);
    p.ratio.push_back(Other > 0 ? Ours / Other : 0);
  }
  // Counters: <phase> (ours), sqlite_<phase>, <phase>_ratio, each the median over the
  // iterations, and <phase>_vs_<base> for the comparisons of our own figures.
  void report(benchmark::State& State) const {
    for (const auto& [phase, p] : FPhases) {
      State.counters[phase] = median(p.ours);
      State.counters["sqlite_" + phase] = median(p.peer);
      State.counters[phase + "_ratio"] = median(p.ratio);
    }
    for (const auto& [name, p] : FOwn) State.counters[name] = median(p.ratio);
    State.counters["pairs"] = FRuns;
  }

 private:
  struct Samples {
    std::vector<double> ours, peer, ratio;
  };
  std::map<std::string, Samples> FPhases, FOwn;
  int FRuns = 0;
};

// Runs Ours and Peer once each, in the order the pairs ask for.
template <typename OursFn, typename PeerFn>
void runPair(const Pairs& P, OursFn&& Ours, PeerFn&& Peer) {
  if (P.oursFirst()) {
    Ours();
    Peer();
  } else {
    Peer();
    Ours();
  }
}

// Runs Ours and Peer once each, in the order the pairs ask for, and times each run; the
// seconds of both land in OurSeconds and PeerSeconds.
template <typename OursFn, typename PeerFn>
void timePair(const Pairs& P, double& OurSeconds, double& PeerSeconds, OursFn&& Ours, PeerFn&& Peer) {
  runPair(
      P,
      [&] {
        const auto t = std::chrono::steady_clock::now();
        Ours();
        OurSeconds = seconds(t);
      },
      [&] {
        const auto t = std::chrono::steady_clock::now();
        Peer();
        PeerSeconds = seconds(t);
      });
}

}  // namespace peer
