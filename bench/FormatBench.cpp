#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

// Format of a typical engine message against the C library's snprintf (the peer).
static void BM_Format(benchmark::State& state) {
  const String table = u"Iktkonyv";
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(u"Table \"%s\" not found (%d of %d, %.2f%%)", {table, 17, 255, 6.67}));
  }
}
BENCHMARK(BM_Format);

static void BM_FormatPeerSnprintf(benchmark::State& state) {
  const char* table = "Iktkonyv";
  char buf[128];
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "Table \"%s\" not found (%d of %d, %.2f%%)", table, 17, 255, 6.67);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FormatPeerSnprintf);

// Raising and catching an engine error with its formatted message.
static void BM_EngineErrorRaise(benchmark::State& state) {
  for (auto _ : state) {
    try {
      CheckErrorResult(-2, {u"/db/Iktkonyv.tdbt"});
    } catch (const EVuvEngine& e) {
      benchmark::DoNotOptimize(e.Code());
    }
  }
}
BENCHMARK(BM_EngineErrorRaise);

// FormatDateTime of the engine's fixed date and time text against strftime (the peer).
static void BM_FormatDateTime(benchmark::State& state) {
  const TDateTime v = EncodeDateTime(2026, 3, 7, 14, 5, 9, 42);
  for (auto _ : state) benchmark::DoNotOptimize(FormatDateTime(u"dd.mm.yyyy_hh:nn:ss.zzz", v));
}
BENCHMARK(BM_FormatDateTime);

static void BM_FormatDateTimePeerStrftime(benchmark::State& state) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  char buf[64];
  for (auto _ : state) {
    size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y_%H:%M:%S", &t);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FormatDateTimePeerStrftime);
