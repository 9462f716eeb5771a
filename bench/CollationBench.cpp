// The built-in collation over Hungarian keys of 20 to 40 characters, in compares per
// second, beside memcmp and ICU's ucol_strcoll on the same keys. The "allocs" counter
// shows the allocations per comparison, counted by the replacement operator new below
// while a comparison loop runs.

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "engine/storage/VuvCollation.h"
#include "platform/rtl/CodePages.h"

void* operator new(std::size_t size) {
  if (benchalloc::counting) ++benchalloc::allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (benchalloc::counting) ++benchalloc::allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Every form of delete frees what the replacements above took from malloc, so no allocation
// is given back to another allocator than the one that made it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Keys as a registration index holds them: a name, a town and a number, 20 to 40
// characters, all different. Each
// comparison takes a key and its neighbour in key order, so the comparison runs deep into
// the keys (half of the pairs share the surname, many the given name too).
const std::vector<String>& keys() {
  static const std::vector<String> k = [] {
    const char16_t* surnames[] = {u"Kovács", u"Szabó", u"Tóth", u"Nagy", u"Horváth", u"Kiss", u"Molnár",
                                  u"Németh", u"Farkas", u"Balogh", u"Papp", u"Lakatos", u"Takács", u"Juhász",
                                  u"Mészáros", u"Oláh", u"Simon", u"Rácz", u"Fekete", u"Szűcs"};
    const char16_t* given[] = {u"Erzsébet", u"Ödön", u"Győző", u"Zsuzsanna", u"Ágnes", u"László", u"Éva",
                               u"István", u"Csaba", u"Őrs", u"Ünige", u"Dániel", u"Gyöngyi", u"Ferenc"};
    const char16_t* towns[] = {u"Győr", u"Pécs", u"Szeged", u"Debrecen", u"Sopron", u"Eger", u"Kőszeg",
                               u"Szombathely", u"Nyíregyháza", u"Hódmezővásárhely", u"Tököl", u"Zalaegerszeg"};
    std::vector<String> out;
    std::set<String> seen;
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    while (out.size() < 4096) {
      String s = String(surnames[next(20)]) + u" " + given[next(14)] + u", " + towns[next(12)] + u" " +
                 rtl::fromUtf8(std::to_string(1 + next(99)));
      if (s.size() < 20 || s.size() > 40 || !seen.insert(s).second) continue;
      out.push_back(s);
    }
    // In key order, so that neighbours share prefixes as they do on an index page.
    std::sort(out.begin(), out.end(), [](const String& a, const String& b) {
      return CollateCompareW(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                             scoLigatureSensitive | scoAccentSensitive) < 0;
    });
    return out;
  }();
  return k;
}

const std::vector<AnsiString>& ansiKeys() {
  static const std::vector<AnsiString> k = [] {
    std::vector<AnsiString> out;
    for (const String& s : keys()) out.push_back(rtl::stringToAnsi(s, 1252));
    return out;
  }();
  return k;
}

template <typename Compare>
void runPairs(benchmark::State& state, Compare compare) {
  const std::size_t n = keys().size();
  std::size_t i = 0;
  long calls = 0;
  benchalloc::allocations = 0;
  benchalloc::counting = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare(i, (i + 1) % n));
    i = (i + 1) % n;
    ++calls;
  }
  benchalloc::counting = false;
  state.SetItemsProcessed(calls);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(benchalloc::allocations) / std::max(calls, 1L));
}

// The engine's default for every table: ligature and accent sensitive.
void BM_CollateBuiltInW(benchmark::State& state) {
  const auto& k = keys();
  runPairs(state, [&k](std::size_t a, std::size_t b) {
    return CollateCompareW(k[a].data(), static_cast<int>(k[a].size()), k[b].data(), static_cast<int>(k[b].size()),
                           scoLigatureSensitive | scoAccentSensitive);
  });
}
BENCHMARK(BM_CollateBuiltInW);

void BM_CollateBuiltInW_NoOptions(benchmark::State& state) {
  const auto& k = keys();
  runPairs(state, [&k](std::size_t a, std::size_t b) {
    return CollateCompareW(k[a].data(), static_cast<int>(k[a].size()), k[b].data(), static_cast<int>(k[b].size()), 0);
  });
}
BENCHMARK(BM_CollateBuiltInW_NoOptions);

void BM_CollateBuiltInA(benchmark::State& state) {
  const auto& k = ansiKeys();
  runPairs(state, [&k](std::size_t a, std::size_t b) {
    return CollateCompareA(k[a].data(), static_cast<int>(k[a].size()), k[b].data(), static_cast<int>(k[b].size()),
                           scoLigatureSensitive | scoAccentSensitive);
  });
}
BENCHMARK(BM_CollateBuiltInA);

// The byte-wise floor: memcmp over the same UTF-16 keys.
void BM_CollateMemcmp(benchmark::State& state) {
  const auto& k = keys();
  runPairs(state, [&k](std::size_t a, std::size_t b) {
    const std::size_t n = std::min(k[a].size(), k[b].size());
    const int r = std::memcmp(k[a].data(), k[b].data(), n * 2);
    return r != 0 ? r : static_cast<int>(k[a].size()) - static_cast<int>(k[b].size());
  });
}
BENCHMARK(BM_CollateMemcmp);

// ICU's Hungarian collation, accent sensitive and case insensitive (secondary strength),
// called directly.
void BM_CollateIcuStrcoll(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("hu", &status);
  ucol_setStrength(collator, UCOL_SECONDARY);
  const auto& k = keys();
  runPairs(state, [&k, collator](std::size_t a, std::size_t b) {
    return ucol_strcoll(collator, k[a].data(), static_cast<int32_t>(k[a].size()), k[b].data(),
                        static_cast<int32_t>(k[b].size()));
  });
  ucol_close(collator);
}
BENCHMARK(BM_CollateIcuStrcoll);

// The engine's Hungarian locale collation (ICU behind the engine's entry point).
void BM_CollateLocaleHungarian(benchmark::State& state) {
  const auto& k = keys();
  runPairs(state, [&k](std::size_t a, std::size_t b) {
    return CompareLocaleStrW(k[a].data(), static_cast<int>(k[a].size()), k[b].data(), static_cast<int>(k[b].size()),
                             scoAccentSensitive, 0x040E);
  });
}
BENCHMARK(BM_CollateLocaleHungarian);

}  // namespace
