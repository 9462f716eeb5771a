// Scanning and saving a 10-page feeder batch at 300 dpi on SANE's test device, and how
// compactly the page buffer holds pages. Reported per batch: wall time (the device delivers
// through a thread of its own), the scan and save shares, the peak memory the batch added to
// the process, and the buffer's bytes per page against the raw pixels.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/scan/ImageCodecs.h"
#include "platform/scan/PageBuffer.h"
#include "platform/scan/Twain.h"

namespace {

// The test device's configuration of the project (only the "test" backend), found from the
// source tree or from the executable's place in build/<config>/bench.
void useProjectScannerConfig() {
  static const bool done = [] {
    std::string src;
    if (const char* s = std::getenv("VELORIN_SOURCE_DIR")) {
      src = s;
    } else {
      char exe[4096] = {};
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      src = std::string(exe, n > 0 ? n : 0);
      for (int i = 0; i < 4 && !src.empty(); ++i) src = src.substr(0, src.rfind('/'));
    }
    setenv("SANE_CONFIG_DIR", (src + "/tests/platform/scan/sane").c_str(), 0);
    return true;
  }();
  (void)done;
}

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Sets the peak resident size back to the current one, so that VmHWM afterwards is the
// peak of what follows.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// range(0): pixel type (1 grey, 2 colour).
void BM_ScanAndSave10Pages300dpi(benchmark::State& state) {
  useProjectScannerConfig();
  const int pixelType = static_cast<int>(state.range(0));
  const std::string file = "/tmp/velorin-scanbench-" + std::to_string(getpid()) + ".tif";
  double scanTotal = 0, saveTotal = 0, peakMb = 0, bufferPerPage = 0, rawPerPage = 0;
  for (auto _ : state) {
    std::remove(file.c_str());
    resetPeak();
    const long before = statusKb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    {
      scan::TTwain twain;
      if (twain.StartDevice() != 1 || twain.sourcesCount() == 0) {
        state.SkipWithError("no test scanner");
        return;
      }
      twain.setSourceIndex(0);
      twain.OpenDataSource();
      twain.setPixelType(pixelType);
      twain.setResolution(300);
      twain.setPageSize(0);  // the whole 200 x 200 mm glass: 2362 x 2362 pixels
      twain.setFeederEnabled(1);
      twain.setXferCount(-1);
      twain.setTiffMultiPage(1);
      twain.setTiffCompression(scan::tcAuto);
      if (twain.Acquire() != 1 || twain.numImages() != 10) {
        state.SkipWithError("the batch did not give 10 pages");
        return;
      }
      const auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < twain.numImages(); ++i)
        if (twain.SaveImage(i, rtl::fromUtf8(file)) != 0) {
          state.SkipWithError("saving failed");
          return;
        }
      const auto t2 = std::chrono::steady_clock::now();
      scanTotal += seconds(t0, t1);
      saveTotal += seconds(t1, t2);
      const scan::Image page = twain.GetImageAsHBitmap(0);
      rawPerPage = static_cast<double>(page.data().size());
      bufferPerPage = static_cast<double>(twain.bufferBytes()) / twain.numImages();
    }
    peakMb += (statusKb("VmHWM:") - before) / 1024.0;
  }
  std::remove(file.c_str());
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_s"] = scanTotal / n;
  state.counters["save_s"] = saveTotal / n;
  state.counters["peak_MB"] = peakMb / n;
  state.counters["raw_MB_page"] = rawPerPage / (1 << 20);
  state.counters["buffer_MB_page"] = bufferPerPage / (1 << 20);
  state.counters["buffer_MB_100_pages"] = 100 * bufferPerPage / (1 << 20);
}
BENCHMARK(BM_ScanAndSave10Pages300dpi)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A4 at 300 dpi in grey with text-like lines and the faint noise of a real scanner: how much the
// buffer keeps of it and what adding and reading a page costs.
void BM_PageBufferNoisyA4Page(benchmark::State& state) {
  scan::Image page(2480, 3508, scan::PixelFormat::Gray8, 300, 300);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const bool ink = y >= 300 && y < 3200 && (y - 300) % 75 < 30 && x >= 200 && x < 2280 && (x - 200) % 170 < 120;
      page.row(y)[x] = static_cast<std::uint8_t>((ink ? 30 : 235) + noise(rng));
    }
  std::size_t stored = 0;
  for (auto _ : state) {
    scan::PageBuffer buffer;
    buffer.add(page);
    benchmark::DoNotOptimize(buffer.get(0));
    stored = buffer.storedBytes();
  }
  state.counters["raw_MB_page"] = page.data().size() / double(1 << 20);
  state.counters["buffer_MB_page"] = stored / double(1 << 20);
  state.counters["buffer_MB_100_pages"] = 100 * stored / double(1 << 20);
}
BENCHMARK(BM_PageBufferNoisyA4Page)->Unit(benchmark::kMillisecond);

}  // namespace
