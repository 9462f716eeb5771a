#pragma once
// What both fuzz programs do around their cases: the reproducer of the case under way, kept as
// plain bytes so that a dying process can still write it; the fatal-signal and sanitizer
// handlers that write it; and the failure a case raises for a fault that is no crash.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace fuzz {

inline char gReproducer[8192] = "nothing under way\n";
// The program's name in the fault lines ("storage fuzz", "table fuzz").
inline const char* gRunName = "fuzz";

inline void setReproducer(const std::string& Text) {
  const std::size_t n = std::min(Text.size(), sizeof gReproducer - 1);
  std::memcpy(gReproducer, Text.data(), n);
  gReproducer[n] = '\0';
}

// Writes "*** <run>: <what>" and a line end to standard error, with async-signal-safe calls only.
inline void writeFaultLine(const char* What) {
  ssize_t ignored = write(2, "\n*** ", 5);
  ignored = write(2, gRunName, std::strlen(gRunName));
  ignored = write(2, ": ", 2);
  ignored = write(2, What, std::strlen(What));
  ignored = write(2, "\n", 1);
  (void)ignored;
}

inline void writeReproducer() {
  writeFaultLine("fault");
  ssize_t ignored = write(2, gReproducer, std::strlen(gReproducer));
  (void)ignored;
}

extern "C" inline void onFatalSignal(int Signal) {
  if (Signal == SIGALRM) writeFaultLine("no answer within the time limit");
  writeReproducer();
  _exit(3);
}

// Every sanitizer report and fatal signal ends the run with the reproducer written.
inline void installFaultHandlers(const char* RunName, const std::string& Idle) {
  gRunName = RunName;
  setReproducer(Idle);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(writeReproducer);
#endif
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) signal(s, onFatalSignal);
}

// A fault that is no crash (a wrong answer, a foreign exception): the case fails with it.
class Failure : public std::exception {
 public:
  explicit Failure(std::string What) : FWhat(std::move(What)) {}
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::string FWhat;
};

}  // namespace fuzz
