// The database component's check of its tables: the engine writes what it finds into a
// result table, which a table component then shows.

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"

namespace client {

void TVuvDatabase::Check(TVuvTable* CheckTable, TVuvTable* ResultTable) {
  if (ResultTable != nullptr) ResultTable->Close();
  // The check reports its progress to the checked table.
  struct ProgressScope {
    explicit ProgressScope(TVuvDataSet* DataSet) { SetProgressDataSet(DataSet); }
    ~ProgressScope() { SetProgressDataSet(nullptr); }
  } progress(CheckTable);
  const std::int16_t checked = CheckTable != nullptr ? CheckTable->RltnHdl() : 0;
  const std::int16_t result = VuvSessCheckTable(FSessionHdl, checked, ThreadProgressCallback);
  if (result <= 0) RaiseEngineError(FSessionHdl, u"Checking database", result);
  // The result table's cursor is closed once the component holds its own.
  struct ResultCursor {
    std::int16_t Hdl;
    ~ResultCursor() { VuvTableDelete(Hdl); }
  } cursor{result};
  TVuvTableInfo info{};
  CheckEngineResult(VuvRltnGetTableInfo(VuvTableGetRltnHdl(result), info), FSessionHdl, u"Checking database");
  // The name as the engine gives it, at most its 256 characters.
  std::size_t length = 0;
  while (length < 256 && info.FileName[length] != 0) ++length;
  const String name(info.FileName, length);
  if (ResultTable != nullptr) {
    ResultTable->SetTableName(name);
    ResultTable->Open();
  }
}

}  // namespace client
