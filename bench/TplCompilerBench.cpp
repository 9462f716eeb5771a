// The procedural compiler over a generated module of 20,000 lines (procedures with
// declarations, assignments, calls, conditions and loops), in lines per second, beside the
// scanner alone reading every token of the same text: the part of the work that is the
// compiler's own is the ratio between the two.

#include <benchmark/benchmark.h>

#include <random>

#include "engine/query/TplCompiler.h"
#include "engine/query/TplScanner.h"

namespace {

// Builds one pseudo-random module text and feeds the same string to two benchmarks: one compiles
// it into a new program on each pass, the other only reads its tokens until the scanner has none
// left. Both turn their iteration count into a rate through the same helper and the same line
// constant, so their figures divide directly into a ratio.
constexpr int kLines = 20000;

const String& moduleText() {
  // The fixed seed, reduced with % instead of a library distribution, makes each run measure the
  // same text. Being static, it is built by the first caller only.
  static const String text = [] {
    std::mt19937 rng(11);
    String t = u"vardef total: integer;\r\nvardef rate: real;\r\n";
    int lines = 2;
    int procedure = 0;
    // The length is checked between procedures only, so the last one is complete: 2 opening lines
    // plus 834 procedures of 3 + 20 + 1 lines make 20,018.
    while (lines < kLines) {
      const String name = u"Calc" + IntToStr(static_cast<int64_t>(procedure));
      t += u"procedure " + name + u"(a: integer; var b: real; c: string): integer;\r\n";
      t += u"vardef i, k: integer;\r\nvardef s: string;\r\n";
      lines += 3;
      for (int body = 0; body < 20; ++body, ++lines) {
        const String n = IntToStr(static_cast<int64_t>(rng() % 1000));
        switch (rng() % 7) {
          case 0: t += u"  k := a * " + n + u" + (i - 3) / 2;\r\n"; break;
          case 1: t += u"  b := b + rate * 1.5 - " + n + u";\r\n"; break;
          case 2: t += u"  if (k > " + n + u" and i <> 2) or not a = 1 then total := total + 1; end;\r\n"; break;
          case 3: t += u"  s := c + 'x' + \"y\";\r\n"; break;
          case 4: t += u"  for i := 1 to " + n + u" do k := k + i; next;\r\n"; break;
          case 5:
            // Calls only procedures already written, as rng() % procedure is below the current
            // number. The first procedure has none to call, and the modulo would divide by zero.
            t += procedure > 0 ? u"  k := Calc" + IntToStr(static_cast<int64_t>(rng() % procedure)) + u"(i, b, s);\r\n"
                               : String(u"  k := a;\r\n");
            break;
          default: t += u"  while i < " + n + u" do i := i + 1; end;\r\n"; break;
        }
      }
      t += u"endproc;\r\n";
      ++lines;
      ++procedure;
    }
    return t;
  }();
  return text;
}

void report(benchmark::State& state) {
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TplCompileModule(benchmark::State& state) {
  const String& text = moduleText();
  TTplLibrary library;
  TTplDbEnvironment environment(&library, nullptr);
  TTplCompiler compiler;
  int64_t codeSize = 0;
  for (auto _ : state) {
    TTPlProgram program;
    TTplUnitList units{{u"bench.prg", String(), String(), text, false}};
    compiler.Compile(units, String(), &environment, &program);
    codeSize = program.GetSize();
  }
  state.counters["code bytes"] = static_cast<double>(codeSize);
  report(state);
}
BENCHMARK(BM_TplCompileModule)->Unit(benchmark::kMillisecond);

void BM_TplScanModule(benchmark::State& state) {
  const String& text = moduleText();
  query::TplScanner scanner;
  int64_t tokens = 0;
  for (auto _ : state) {
    scanner.Initialize(text, u"bench.prg");
    tokens = 0;
    // The token that ends the text is not counted.
    for (scanner.ReadNextToken(false); scanner.TokenType() != tptNone; scanner.ReadNextToken(false)) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  report(state);
}
BENCHMARK(BM_TplScanModule)->Unit(benchmark::kMillisecond);

}  // namespace
