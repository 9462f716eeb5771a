// The database component's procedural program: loading it and running one of its procedures.

#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvJobs.h"
#include "engine/query/TplProgram.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"

namespace client {

void TVuvDatabase::LoadProgram(const String& ProgramName) {
  VuvSessLoadProgram(FSessionHdl, ProgramName.c_str());
  VuvSessAddModule(FSessionHdl, u"StoredProcs");
}

namespace {

// Every unit of the session's program, comma separated (none for a remote session).
String programUnits(std::int16_t SessHdl) {
  if (flat::ClassifySessHdl(SessHdl) != flat::THandleKind::Local || !IsValidSessionHdl(SessHdl)) return String();
  TTPlProgram* program = GetLocalSession(SessHdl)->TplProgram();
  String units;
  for (std::int32_t i = 0; program != nullptr && i < program->GetUnitCount(); ++i) {
    if (!units.empty()) units += u",";
    units += program->GetUnit(i)->FName;
  }
  return units;
}

}  // namespace

void TVuvDatabase::ExecuteProcedure(const String& ProcedureName, const Variant& /*InParams*/, Variant& OutParams) {
  if (OutParams.IsArray() && !OutParams.IsByteArray()) {
    std::vector<Variant> emptied(static_cast<std::size_t>(OutParams.ArrayLength()));
    OutParams = Variant(std::move(emptied));
  } else {
    OutParams = Variant();
  }
  checkConnected();
  // The procedure may work on the tables of the open datasets; it is looked for in every
  // unit of the session's program.
  std::vector<std::int16_t> tables;
  for (TVuvDataSet* dataSet : FAttached)
    if (dataSet->Active() && dataSet->Handle() > 0) tables.push_back(dataSet->Handle());
  const String units = programUnits(FSessionHdl);
  const std::int16_t answer =
      VuvSessExecuteProcedure(FSessionHdl, 0, tables, units.c_str(), ProcedureName.c_str(), 0);
  CheckEngineResult(answer, FSessionHdl, u"Executing procedure \"%s\"", {ProcedureName});
}

}  // namespace client
