#include "platform/ui/UiClock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <QDateTime>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/QtEdge.h"

namespace ui {

namespace {
Clock* gClock = nullptr;
constexpr double kMsPerDay = 86400000.0;
}  // namespace

// The timers that exist, so that a clock change and a manual clock reach them.
std::vector<TTimer*>& timerList() {
  static std::vector<TTimer*> list;
  return list;
}

std::uint32_t SystemClock::tickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

TDateTime SystemClock::now() { return fromQDateTime(QDateTime::currentDateTime()); }

Clock& clock() {
  static SystemClock system;
  return gClock != nullptr ? *gClock : system;
}

void setClock(Clock* AClock) {
  gClock = AClock;
  for (TTimer* t : timerList()) t->Rearm();
}

ManualClock::ManualClock(TDateTime Start, std::uint32_t StartTicks) : FPrevious(gClock), FTicks(StartTicks), FNow(Start) {
  setClock(this);
}

ManualClock::~ManualClock() {
  if (gClock == this) setClock(FPrevious);
}

void ManualClock::advance(std::uint32_t Milliseconds) {
  const std::uint32_t target = FTicks + Milliseconds;
  for (;;) {
    // The timer due first, among those due by the target (wrap-safe comparisons).
    TTimer* next = nullptr;
    std::uint32_t best = 0;
    for (TTimer* t : timerList()) {
      if (!t->Armed() || !t->OnTimer) continue;
      const std::uint32_t wait = t->Due - FTicks;
      if (static_cast<std::int32_t>(target - t->Due) < 0) continue;
      if (next == nullptr || wait < best) {
        next = t;
        best = wait;
      }
    }
    if (next == nullptr) break;
    FNow += best / kMsPerDay;
    FTicks = next->Due;
    next->Due += next->Interval();
    next->Tick();
  }
  FNow += static_cast<std::uint32_t>(target - FTicks) / kMsPerDay;
  FTicks = target;
}

}  // namespace ui
