#pragma once
// The clock of the user-interface layer: the tick count and the current date-time
// that timers and clocks on forms use. The running program uses the system's clock;
// a test installs a ManualClock and advances it, which fires the due timers in the
// order of their due times, without waiting.

#include <cstdint>

using TDateTime = double;

namespace ui {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic counter; wraps after 2^32 (compare by subtraction).
  virtual std::uint32_t tickCount() = 0;
  // The local date-time.
  virtual TDateTime now() = 0;
  // True when this clock fires the timers itself (a manual clock).
  virtual bool drivesTimers() const { return false; }
};

class SystemClock : public Clock {
 public:
  std::uint32_t tickCount() override;
  TDateTime now() override;
};

Clock& clock();
// Installs a clock (nullptr: the system clock); the timers follow it at once.
void setClock(Clock* AClock);

class ManualClock : public Clock {
 public:
  // Installs itself, starting at the given date-time.
  explicit ManualClock(TDateTime Start, std::uint32_t StartTicks = 0);
  ~ManualClock() override;  // puts the previous clock back

  std::uint32_t tickCount() override { return FTicks; }
  TDateTime now() override { return FNow; }
  bool drivesTimers() const override { return true; }

  // Lets Milliseconds pass; every timer that falls due on the way fires, in order.
  void advance(std::uint32_t Milliseconds);

 private:
  Clock* FPrevious;
  std::uint32_t FTicks;
  TDateTime FNow;
};

}  // namespace ui
