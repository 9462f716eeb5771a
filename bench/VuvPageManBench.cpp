// The page cache: the hit path of positioning a cursor on a cached page and reading an
// Int32 from it (ns per call), and a cold read of a 100 MB file through a fresh cache beside
// a plain pread loop over the same file with the same 8 KB blocks. Both cold variants drop
// the operating system's cached pages of the file first, so both read from the disk alike;
// the ratio of their times is the cache's cost.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazOSFileSystem.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kColdSize = 100LL * 1024 * 1024;
constexpr std::int32_t kTile = 8192;

// The benchmark's scratch folder, removed when the program ends.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("velorin_pagecache_bench_" + std::to_string(getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path benchDir() {
  static const BenchDir dir;
  return dir.path;
}

// A file of Size bytes whose tile n starts with the Int32 n.
const fs::path& dataFile(std::int64_t Size, const char* Name) {
  static std::vector<std::pair<std::string, fs::path>> made;
  for (auto& [name, path] : made)
    if (name == Name) return path;
  const fs::path path = benchDir() / Name;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> tile(kTile, 'v');
  for (std::int64_t n = 0; n < Size / kTile; ++n) {
    const auto v = static_cast<std::int32_t>(n);
    std::memcpy(tile.data(), &v, sizeof v);
    out.write(tile.data(), kTile);
  }
  out.close();
  made.emplace_back(Name, path);
  return made.back().second;
}

void dropOsCache(const fs::path& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void BM_PageCacheHit_LoadPageReadInt32(benchmark::State& state) {
  const fs::path path = dataFile(64 * kTile, "hit.dat");
  TVuvPageManager manager;
  manager.RegisterClient(1, 40960);
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(path.parent_path().string()));
  TVuvClientStorage client(&manager, &fsys, 1);
  client.SetName(u"hit.dat");
  client.Open(true, false);
  // Keep every page cached: one cursor holds each.
  std::vector<std::unique_ptr<TVuvStoragePageSite>> holders;
  for (int p = 0; p < 64; ++p) holders.push_back(client.ReadPage(p));
  auto site = client.CreatePageSite();
  std::int64_t sum = 0;
  std::int32_t page = 0;
  for (auto _ : state) {
    page = (page + 7) & 63;  // another page each call: the lookup in the cache, not the same-page shortcut
    site->LoadPage(page);
    sum += site->ReadInt32(0);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PageCacheHit_LoadPageReadInt32);

void BM_PageCacheHit_SamePageReadInt32(benchmark::State& state) {
  const fs::path path = dataFile(64 * kTile, "hit.dat");
  TVuvPageManager manager;
  manager.RegisterClient(1, 40960);
  ZazOSFileSystem fsys;
  fsys.SetBaseDirectory(rtl::fromUtf8(path.parent_path().string()));
  TVuvClientStorage client(&manager, &fsys, 1);
  client.SetName(u"hit.dat");
  client.Open(true, false);
  auto site = client.ReadPage(5);
  std::int64_t sum = 0;
  for (auto _ : state) {
    site->LoadPage(5);
    sum += site->ReadInt32(0);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PageCacheHit_SamePageReadInt32);

void BM_ColdRead100MB_PageCache(benchmark::State& state) {
  const fs::path path = dataFile(kColdSize, "cold.dat");
  std::int64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dropOsCache(path);
    state.ResumeTiming();
    TVuvPageManager manager;
    manager.RegisterClient(1, 40960);
    ZazOSFileSystem fsys;
    fsys.SetBaseDirectory(rtl::fromUtf8(path.parent_path().string()));
    TVuvClientStorage client(&manager, &fsys, 1);
    client.SetName(u"cold.dat");
    client.Open(true, false);
    auto site = client.CreatePageSite();
    const std::int32_t pages = client.PageCount();
    for (std::int32_t p = 0; p < pages; ++p) {
      site->LoadPage(p);
      sum += site->ReadInt32(0);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kColdSize);
}
BENCHMARK(BM_ColdRead100MB_PageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ColdRead100MB_Pread(benchmark::State& state) {
  const fs::path path = dataFile(kColdSize, "cold.dat");
  std::vector<std::uint8_t> buffer(kTile);
  std::int64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dropOsCache(path);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (std::int64_t pos = 0; pos < kColdSize; pos += kTile) {
      if (::pread(fd, buffer.data(), kTile, pos) != kTile) state.SkipWithError("short read");
      std::int32_t v;
      std::memcpy(&v, buffer.data(), sizeof v);
      sum += v;
    }
    ::close(fd);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kColdSize);
}
BENCHMARK(BM_ColdRead100MB_Pread)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
