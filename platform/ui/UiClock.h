#pragma once
// Timers on a test's clock. The timers of the layer take their tick count from the
// run-time layer's clock (rtl::clock()); the running program lets Qt's event loop fire
// them. A test creates a ManualTimers: it puts a manual clock and a fixed Now in force
// and, as it advances them, fires every timer that falls due, in the order of the due
// times, without waiting.

#include <cstdint>
#include <optional>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SyncObjs.h"

namespace ui {

class ManualTimers {
 public:
  explicit ManualTimers(TDateTime Start, std::uint32_t StartTicks = 0);
  ~ManualTimers();
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;

  // Lets Milliseconds pass; Now moves on with the tick count.
  void advance(std::uint32_t Milliseconds);
  std::uint32_t tickCount() { return FClock.tickCount(); }
  TDateTime now() const { return FNowValue; }

 private:
  void SetNow(TDateTime Value);
  rtl::ManualClock FClock;
  rtl::ClockOverride FOverride;
  TDateTime FNowValue;
  std::optional<rtl::NowOverride> FNow;
};

// True while a ManualTimers drives the timers.
bool timersManual();

}  // namespace ui
