#pragma once
// The procedural language's system library: every standard class, procedure, enumeration and
// print option that programs and calculations can call, registered once into the process-wide
// library in English and German, and the procedure classes that execute them.
//
// Every built-in takes its arguments off the value stack and leaves exactly one item in the
// slot below them: its result, or an empty value when it has none (query::setBuiltInResult).
// A null argument gives a null result.

#include <cstdint>
#include <functional>

#include "engine/query/TplBase.h"
#include "platform/rtl/DateUtils.h"

// The static procedures of the classes System, String and IO, and "DB".
class TTplSystemProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext* Context, TTplClass* TplClass, TTplValueStack& Arguments) override;
};

// The print options of report jobs: the margins of the printout of the running job. The
// integer argument is taken off the stack; nothing is left (a band reserves no slot for them).
class TTplDotProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext* Context, TTplClass* TplClass, TTplValueStack& Arguments) override;
};

// The methods of file objects.
class TTplFileProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteNonStatic(TTplContext* Context, TTplValueStack& Arguments) override;
};

// A plain built-in that no class executes ("ReadRec"): calling it raises engine error 187.
class TTplUnsupportedProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext* Context, TTplClass* TplClass, TTplValueStack& Arguments) override;
};

// Registers the system library into GetBuiltInLibrary() on the first call; later calls only
// count. UnregisterSystemLibrary undoes the count and empties the library at the last one.
void RegisterSystemLibrary();
void UnregisterSystemLibrary();

namespace query {

// Fills Library with the system library (enumerations, classes in order, print options).
void registerSystemLibrary(TTplLibrary& Library);

// The clock of Today, Now, Heute and Jetzt (the platform's Now unless set); an empty function
// restores it.
void setSystemClock(std::function<TDateTime()> Clock);

}  // namespace query
