// Decoding p-code: 10^6 mixed instructions (line markers, integer literals pushed on the value
// stack, jumps, pops of the pushed literals) read the way the machine reads them, beside a plain
// memcpy of the same bytes. Both report 10^6 items per iteration, so their items per second
// compare directly.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/query/TplProgram.h"

namespace {

constexpr int kInstructions = 1000000;

// Groups of five instructions: line marker, two integer literals, a jump to the next
// instruction, a pop of both literals.
const TTPlProgram& program() {
  static const std::unique_ptr<TTPlProgram> p = [] {
    auto made = std::make_unique<TTPlProgram>();
    for (int i = 0; i < kInstructions / 5; ++i) {
      made->AppendPCode(query::pcLineMarker);
      made->AppendWord(1);
      made->AppendLongInt(i + 1);
      made->AppendInt64Value(nullptr, i, true);
      made->AppendInt64Value(nullptr, -i, true);
      made->AppendJump(query::pcJump, made->GetSize() + 7);
      made->AppendPCode(query::pcPop);
      made->AppendWord(2);
    }
    return made;
  }();
  return *p;
}

// Runs the program's instructions; answers the number decoded.
int decode(const TTPlProgram& p, TTplValueStack& stack) {
  int count = 0;
  std::int32_t pos = 1;
  const std::int32_t end = p.GetSize();
  while (pos <= end) {
    ++count;
    switch (p.ExtractPCode(pos)) {
      case query::pcLiteral: {
        const TVuvDataType* type = TTPlProgram::GetLiteralDataType(p.ExtractLiteralType(pos));
        if (type == nullptr) query::raiseProgramDefect();
        p.ExtractLiteral(pos, type, stack.Push(type));
        break;
      }
      case query::pcLineMarker:
        benchmark::DoNotOptimize(p.ExtractWord(pos));
        benchmark::DoNotOptimize(p.ExtractLongInt(pos));
        break;
      case query::pcJump: {
        const std::int32_t offset = p.ExtractLongInt(pos);
        pos += offset;
        break;
      }
      case query::pcPop:
        stack.Pop(p.ExtractWord(pos));
        break;
      default:
        query::raiseProgramDefect();
    }
  }
  return count;
}

void BM_TplDecodeInstructions(benchmark::State& state) {
  const TTPlProgram& p = program();
  TTplValueStack stack;
  for (auto _ : state) {
    if (decode(p, stack) != kInstructions || stack.Count() != 0) state.SkipWithError("wrong decoding");
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.SetBytesProcessed(state.iterations() * p.GetSize());
}
BENCHMARK(BM_TplDecodeInstructions)->Unit(benchmark::kMillisecond);

void BM_TplDecodeMemcpyPeer(benchmark::State& state) {
  const TTPlProgram& p = program();
  const std::uint8_t* from = p.GetCodePtr(1);
  std::vector<std::uint8_t> to(static_cast<std::size_t>(p.GetSize()));
  for (auto _ : state) {
    std::memcpy(to.data(), from, to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.SetBytesProcessed(state.iterations() * p.GetSize());
}
BENCHMARK(BM_TplDecodeMemcpyPeer)->Unit(benchmark::kMillisecond);

}  // namespace
