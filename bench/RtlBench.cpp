#include <benchmark/benchmark.h>

#include "platform/rtl/RtlString.h"

// UTF-16 to UTF-8 at the edges (file names, toolkit texts).
static void BM_Utf8Conversion(benchmark::State& state) {
  const String text = u"Iktatókönyv 2026 – bejövő levelek őrzése";
  for (auto _ : state) {
    benchmark::DoNotOptimize(rtl::toUtf8(text));
  }
}
BENCHMARK(BM_Utf8Conversion);
