#include "platform/ui/UiClock.h"

#include <vector>

#include "platform/ui/ExtCtrls.h"

namespace ui {

namespace {
int gManual = 0;
constexpr double kMsPerDay = 86400000.0;
}  // namespace

// The timers that exist, so that a manual clock reaches them.
std::vector<TTimer*>& timerList() {
  static std::vector<TTimer*> list;
  return list;
}

bool timersManual() { return gManual > 0; }

ManualTimers::ManualTimers(TDateTime Start, std::uint32_t StartTicks)
    : FClock(StartTicks), FOverride(FClock), FNowValue(Start) {
  SetNow(Start);
  ++gManual;
  for (TTimer* t : timerList()) t->Rearm();
}

ManualTimers::~ManualTimers() {
  --gManual;
  FNow.reset();
  for (TTimer* t : timerList()) t->Rearm();
}

void ManualTimers::SetNow(TDateTime Value) {
  FNowValue = Value;
  FNow.reset();
  FNow.emplace(Value);
}

void ManualTimers::advance(std::uint32_t Milliseconds) {
  const std::uint32_t target = FClock.tickCount() + Milliseconds;
  for (;;) {
    // The timer due first among those due by the target (wrap-safe comparisons); of two
    // due at the same moment the one created first.
    const std::uint32_t ticks = FClock.tickCount();
    TTimer* next = nullptr;
    std::uint32_t best = 0;
    for (TTimer* t : timerList()) {
      if (!t->Armed() || !t->OnTimer) continue;
      if (static_cast<std::int32_t>(target - t->Due) < 0) continue;
      const std::uint32_t wait = t->Due - ticks;
      if (next == nullptr || wait < best) {
        next = t;
        best = wait;
      }
    }
    if (next == nullptr) break;
    FClock.advance(best);
    SetNow(FNowValue + best / kMsPerDay);
    next->Due += next->Interval();
    next->Tick();
  }
  const std::uint32_t rest = target - FClock.tickCount();
  FClock.advance(rest);
  SetNow(FNowValue + rest / kMsPerDay);
}

}  // namespace ui
