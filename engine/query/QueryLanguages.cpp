/*
 * Runs the registration functions of the query layer in a fixed order. Concurrent callers wait
 * until the first run has finished, and if a registration throws, the next call starts again from
 * the first one.
 */
#include "engine/query/QueryLanguages.h"

#include <mutex>

#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplFile.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplScanner.h"
#include "engine/query/TplSystem.h"
#include "engine/query/VuvDataFuncs.h"

namespace query {

void RegisterQueryLanguages() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerTplScanner();
    registerRuntimeModel();
    registerTplCompiler();
    registerTplInterpreter();
    registerSqlCalculations();
    registerTplCalculations();
    RegisterDataFuncs();
    registerTplFiles();
    RegisterSystemLibrary();
  });
}

}  // namespace query
