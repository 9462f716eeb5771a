// Export and import between the relation behind a table handle and an external table: delimited
// text, XML data packets, dBase tables and other tables of the engine. Values travel as text.

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/client/VuvExtTable.h"
#include "engine/client/VuvExtVuv.h"
#include "engine/query/TplBase.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvBulkFill.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"

using namespace flat;

namespace {

constexpr std::int32_t kFlushEvery = 100;

// Sets the line shown with the session's last error, keeping its code and message.
void setErrorLine(TVuvServices* S, const String& Line) {
  S->SetLastErrorMsgPos(S->LastErrorCode(), S->LastErrorMsg(), 0, Line);
}

// A condition text made for the table level of the cursor's relation and prepared to read
// through Reader (whose record buffer it evaluates). None for a null or empty text; raises the
// engine error when it cannot be made or prepared.
std::unique_ptr<TVuvContextCondition> makeCondition(TVuvCursor& C, TVuvAccessor* Reader, const char16_t* Text) {
  if (Text == nullptr || *Text == u'\0') return nullptr;
  TVuvRelation* rel = C.Relation();
  std::unique_ptr<TVuvCondition> made = C.Session()->Services()->CreateCondition(String(Text), rel->Level());
  auto* context = dynamic_cast<TVuvContextCondition*>(made.get());
  if (!context) throw EVuvEngine(engine::errNotSupported, {String(u"conditions of this kind in an export or import")});
  made.release();
  return C.PrepareReadingThrough(std::unique_ptr<TVuvContextCondition>(context), Reader, TVuvPrepareOptions{0});
}

bool leadingBlanksGo(std::int16_t Type) {
  return Type == client::kTypeSmallInt || Type == client::kTypeFloat || Type == client::kTypeByte ||
         Type == client::kTypeInteger;
}

// Copies the cursor's current record into the external table's new row. A value that cannot be
// read raises its engine error (the export fails rather than write a row it did not finish).
void copyRecordOut(TVuvCursor& C, TExternalTable& Ext, const TColumnList& Targets) {
  TVuvAccessor* a = C.Accessor();
  TVuvRelation* rel = C.Relation();
  const std::int16_t n = rel->ColumnCount();
  String text;
  for (std::int16_t i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (k >= Targets.size() || Targets[k] <= 0) continue;
    const int t = Targets[k] - 1;
    const std::int16_t type = rel->GetDataType(i);
    if (type == client::kTypeBlob) {
      Ext.SetFieldString(t, String());
      continue;
    }
    text.clear();
    const std::int16_t r = a->GetAsString(i, text);
    if (r < 0) {
      TVuvServices* s = C.Session()->Services();
      if (s->LastErrorCode() != -r) s->SetLastError(static_cast<std::int16_t>(-r), rel->GetFieldName(i));
      throw EVuvEngine(static_cast<std::int16_t>(-r), s->LastErrorMsg());
    }
    if (leadingBlanksGo(type)) {
      const std::size_t first = text.find_first_not_of(u' ');
      text.erase(0, first == String::npos ? text.size() : first);
    }
    Ext.SetFieldString(t, text);
  }
}

// The common part of the four exports, after the external table has been made and its columns
// declared.
std::int32_t exportRecords(TVuvCursor& C, TExternalTable& Ext, const TColumnList& Targets, const char16_t* Condition,
                           const TVuvProgressFunc& Prog) {
  TVuvLocalSession* session = C.Session();
  TVuvServices* services = session->Services();
  TVuvCatalog* catalog = session->Catalog();
  const TVuvRltnIdxSet files = MakeRltnIdxSet(C.RltnIdx());
  std::int32_t exported = 0;
  auto failed = [&]() -> std::int32_t {
    setErrorLine(services, u"Erfolgreich exportiert: " + IntToStr(exported));
    return errExportFailed;
  };

  // Nothing is read without the read locks.
  if (std::int16_t r = catalog->WaitReadFiles(files); r < 0) {
    if (services->LastErrorCode() != -r) services->SetLastError(static_cast<std::int16_t>(-r));
    return failed();
  }
  struct HeldReads {
    TVuvCatalog* Catalog;
    const TVuvRltnIdxSet& Files;
    ~HeldReads() { Catalog->EndReadFiles(Files); }
  } held{catalog, files};

  std::unique_ptr<TVuvContextCondition> condition;
  try {
    condition = makeCondition(C, C.Accessor(), Condition);
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    return failed();
  }

  const std::int32_t total = std::max(C.GetRecordCount(), 0);
  const std::int32_t step = std::max(total / 100, 1);
  if (Prog) Prog(0, total);

  std::int32_t processed = 0;
  bool ok = true;
  session->CtrlU = false;
  try {
    Ext.SetWriting(true);
    Ext.Open();
    try {
      for (std::int16_t r = C.First(); r >= 0 && !session->CtrlU; r = C.Next()) {
        if (!condition || condition->Evaluate(C.RltnIdx(), C.Accessor()->RecordPtrExc())) {
          Ext.Append();
          copyRecordOut(C, Ext, Targets);
          Ext.Post();
          ++exported;
          if (exported % kFlushEvery == 0) Ext.Flush();
        }
        ++processed;
        if (processed % step == 0 && Prog && Prog(processed, total) == 1) session->CtrlU = true;
      }
    } catch (...) {
      try {
        Ext.Close();
      } catch (...) {
        // The first failure is the one reported.
      }
      throw;
    }
    Ext.Close();
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    ok = false;
  } catch (const ETable& E) {
    services->SetLastError(engine::errUnknown, {E.Message()});
    ok = false;
  } catch (const Exception& E) {
    services->SetLastError(engine::errUnknown, {E.Message()});
    ok = false;
  }

  if (Prog) Prog(processed, total);
  const bool broken = session->CtrlU;
  session->CtrlU = false;
  if (!ok) return failed();
  if (broken) services->SetLastError(engine::errOperationCanceled);
  return exported;
}

// Declares one external column per cursor column whose target is above 0, with the cursor
// column's name, type and length. XML packets take a GUID as a 38-character string.
void declareColumns(TVuvCursor& C, TExternalTable& Ext, const TColumnList& Targets, bool GuidAsString) {
  const std::int16_t n = C.GetCountFields();
  for (std::int16_t i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (k >= Targets.size() || Targets[k] <= 0) continue;
    TVuvFieldSpec spec;
    C.GetFieldSpec(i, spec);
    int type = spec.FldType;
    int width = spec.Param;
    if (GuidAsString && type == client::kTypeGuid) {
      type = client::kTypeString;
      width = 38;
    }
    Ext.AddColumn(spec.Name, type, width);
  }
}

}  // namespace

// ---- Exports ---------------------------------------------------------------------------------------------------

std::int32_t VuvTableExportToVuv(std::int16_t TableHdl, const char16_t* PathName, const TColumnList& TargetColumns,
                                 const char16_t* Condition, const TVuvProgressFunc& ProgFun) {
  if (TVuvRemoteSession* remote = RemoteOfTableHdl(TableHdl))
    return remote->VuvTableExportToVuv(TableHdl, PathName, TargetColumns, Condition);
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TExtVuvTable ext(C.Session()->Catalog());
    TVuvRelation* rel = C.Relation();
    try {
      ext.SetTableName(ArgText(PathName));
      ext.SetTableLevel(rel->Level());
      for (std::int16_t i = 1; i <= rel->ColumnCount(); ++i) {
        std::unique_ptr<TVuvColumnDef> def = rel->GetColumnDef(i)->Clone();
        def->SetCalculation(nullptr);
        ext.AddColumnDef(std::move(def));
      }
    } catch (const EVuvEngine& E) {
      C.Session()->Services()->SetLastError(E);
      return errExportFailed;
    }
    return exportRecords(C, ext, TargetColumns, Condition, ProgFun);
  });
}

std::int32_t VuvTableExportToText(std::int16_t TableHdl, const char16_t* PathName, char Quote, char Separator,
                                  bool ColumnRow, TVuvCharSet CharSet, const TColumnList& TargetColumns,
                                  const char16_t* Condition, const TVuvProgressFunc& ProgFun) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TPlainTextTable ext;
    ext.SetTableName(ArgText(PathName));
    ext.SetQuote(Quote);
    ext.SetSeparator(Separator);
    ext.SetColumnRow(ColumnRow);
    ext.SetCharSet(CharSet);
    declareColumns(C, ext, TargetColumns, false);
    return exportRecords(C, ext, TargetColumns, Condition, ProgFun);
  });
}

std::int32_t VuvTableExportToDBase(std::int16_t TableHdl, const char16_t* PathName, TVuvCharSet CharSet,
                                   const TColumnList& TargetColumns, const char16_t* Condition,
                                   const TVuvProgressFunc& ProgFun) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TVuvServices* services = C.Session()->Services();
    TDBaseTable ext(services->LockFileSystem() ? services->LockFileSystem() : services->OSFileSystem());
    try {
      ext.SetTableName(ArgText(PathName));
      ext.SetCharSet(CharSet);
      ext.CopyVuvStructure(C.Relation(), 0);
    } catch (const ETable& E) {
      services->SetLastError(E.ErrorCode() > 0 ? E.ErrorCode() : static_cast<std::int16_t>(engine::errUnknown), {E.Message()});
      return errExportFailed;
    } catch (const Exception& E) {
      services->SetLastError(engine::errUnknown, {E.Message()});
      return errExportFailed;
    }
    return exportRecords(C, ext, TargetColumns, Condition, ProgFun);
  });
}

std::int32_t VuvTableExportToXml(std::int16_t TableHdl, const char16_t* PathName, const TColumnList& TargetColumns,
                                 const char16_t* Condition, const TVuvProgressFunc& ProgFun) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TXmlTable ext;
    ext.SetTableName(ArgText(PathName));
    declareColumns(C, ext, TargetColumns, true);
    return exportRecords(C, ext, TargetColumns, Condition, ProgFun);
  });
}

// ---- Imports ---------------------------------------------------------------------------------------------------

namespace {

// The value the import sets last in row Row of the external table (counted from 0): that of
// the last column given a source.
String rowValue(TExternalTable& Ext, const TColumnList& Sources, TVuvRelation* Rel, std::int16_t Columns,
                bool KeepIds, std::int32_t Row) {
  int source = 0;
  for (std::int16_t i = 1; i <= Columns; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (k >= Sources.size()) break;
    const int s = Sources[k];
    if (s <= 0 || s > Ext.ColumnCount()) continue;
    if (!KeepIds && Rel->GetDataType(i) == client::kTypeRecordId) continue;
    source = s;
  }
  if (source == 0) return String();
  Ext.First();
  for (std::int32_t n = 0; n < Row && !Ext.Eof(); ++n) Ext.Next();
  return Ext.Eof() ? String() : Ext.GetFieldString(source - 1);
}

// Closes the external table an import read, whatever way the import ends.
struct ClosesExt {
  TExternalTable& Ext;
  ~ClosesExt() {
    try {
      Ext.Close();
    } catch (...) {
      // A table only read has nothing to lose.
    }
  }
};

// Ends the write an import holds on a relation, whatever way the import ends.
struct EndsWrite {
  TVuvRelation* Rel;
  ~EndsWrite() { Rel->EndWrite(); }
};

// The result of an import that set Imported records: their count, or the import's failure
// (Failure, the engine code, or a break by the user) made the session's last error.
std::int32_t importResult(TVuvLocalSession* Session, TExternalTable& Ext, std::int32_t Imported,
                          std::int16_t Failure, bool ConcernsExt, const String& LastValue) {
  TVuvServices* services = Session->Services();
  const bool broken = Session->CtrlU;
  Session->CtrlU = false;
  if (Failure == 0 && !broken) return Imported;
  if (Failure != 0) {
    if (ConcernsExt) services->SetLastError(Failure, {Ext.TableName()});
    else if (services->LastErrorCode() != Failure) services->SetLastError(Failure, String());
    setErrorLine(services, u"Erfolgreich importiert: " + IntToStr(Imported) + u", Feld: " + LastValue);
  } else {
    services->SetLastError(engine::errOperationCanceled);
  }
  return errImportFailed;
}

// Sets the columns of A's buffer that have a source from the current row of Ext, keeping in
// LastValue the text set last; the result is the first refusal (below 0) or 0.
std::int16_t setRowValues(TVuvAccessor* A, TVuvRelation* Rel, TExternalTable& Ext, const TColumnList& Sources,
                          std::int16_t Columns, int ExtColumns, bool KeepIds, String& LastValue) {
  for (std::int16_t i = 1; i <= Columns; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (k >= Sources.size()) break;
    const int s = Sources[k];
    if (s <= 0 || s > ExtColumns) continue;
    if (!KeepIds && Rel->GetDataType(i) == client::kTypeRecordId) continue;
    LastValue = Ext.GetFieldString(s - 1);
    // An export writes a null as an empty value: an empty value makes a nullable column
    // null again rather than a text it cannot read (a number, a date).
    const bool null = LastValue.empty() && Rel->GetColumnDef(i)->Nullable();
    if (const std::int16_t r = A->SetAsStringW(i, LastValue, null); r < 0) return r;
  }
  return 0;
}

// Stores the record of A's buffer as Mode asks: appended, written over the stored record
// Match (keeping its record id unless KeepIds), or that record deleted. Counted tells whether
// the mode acted on the row; the result is below 0 when the store was refused.
std::int16_t storeRow(TVuvAccessor* A, TVuvRelation* Rel, TVuvBatchMode Mode, std::int32_t Match, bool KeepIds,
                      std::vector<std::uint8_t>& Stored, bool& Counted) {
  std::int16_t r = 0;
  if (Mode == tbmAppend || Mode == tbmCopy || (Mode == tbmAppendUpdate && Match == 0)) {
    r = A->AppendRecord();
    Counted = true;
  } else if ((Mode == tbmUpdate || Mode == tbmAppendUpdate) && Match > 0) {
    r = Rel->ReadRecord(Match, Stored.data());
    if (r > 0) r = static_cast<std::int16_t>(-r);
    if (r == 0 && Rel->HasRecordId() && !KeepIds) {
      std::int32_t id = 0;
      Rel->GetRecordId(Stored.data(), id);
      Rel->SetRecordId(A->RecordPtr(), id);
    }
    if (r == 0) r = A->WriteTo(Match);
    Counted = true;
  } else if (Mode == tbmDelete && Match > 0) {
    // The buffer holds the row just read: the stored record is fetched before it goes.
    A->ToBoT();
    if (A->GotoRecord(Match) == 0) r = A->DeleteRecord();
    else r = static_cast<std::int16_t>(-engine::errRecordNotFound);
    Counted = true;
  }
  return r;
}

// The common part of the three imports, after the external table has been made.
std::int32_t importRecords(TVuvCursor& C, TExternalTable& Ext, TVuvBatchMode Mode, const TColumnList& Sources,
                           const char16_t* Condition, bool KeepIds, const TVuvProgressFunc& Prog,
                           std::int32_t& ProblemCount) {
  TVuvLocalSession* session = C.Session();
  TVuvServices* services = session->Services();
  ProblemCount = 0;
  if (!C.CanModify()) {
    services->SetLastError(engine::errPermissionNotGranted);
    return errTableReadOnly;
  }
  TVuvRelation* rel = C.Relation();
  TVuvAccessor* a = session->Catalog()->GetAccessor(C.RltnIdx());
  auto* table = dynamic_cast<TVuvBaseTable*>(rel);
  std::int32_t imported = 0;
  String lastValue;
  std::int16_t failure = 0;  // the engine code of the failure, 0 while none
  bool concernsExt = false;  // the failure names the external table
  auto result = [&]() -> std::int32_t {
    return importResult(session, Ext, imported, failure, concernsExt, lastValue);
  };
  if (!a || !table) {
    services->SetLastError(engine::errNotSupported, {String(u"importing into a relation that is no base table")});
    return errImportFailed;
  }
  a->SetAccess(C.Accessor()->AccessType(), C.Accessor()->CurrentIndexNo(), C.Accessor()->Reverse());

  std::unique_ptr<TVuvContextCondition> condition;
  try {
    condition = makeCondition(C, a, Condition);
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    failure = E.Code();
    return result();
  }

  session->CtrlU = false;
  const std::size_t recSize = static_cast<std::size_t>(rel->RecordSize());
  std::vector<std::uint8_t> stored(recSize);
  try {
    Ext.SetWriting(false);
    Ext.Open();
  } catch (const Exception&) {
    failure = engine::errCannotOpenFile;
    concernsExt = true;
    return result();
  }
  ClosesExt openExt{Ext};
  if (Prog) Prog(0, static_cast<std::int32_t>(Ext.Size()));

  if (std::int16_t r = rel->WaitWrite(); r < 0) {
    failure = static_cast<std::int16_t>(-r);
    return result();
  }
  EndsWrite held{rel};

  if (Mode == tbmCopy) {
    if (const std::int32_t r = rel->ClearDat(); r < 0) {
      failure = static_cast<std::int16_t>(-r);
      C.Accessor()->RelationChanged();
      return result();
    }
  }

  const std::int16_t columns = rel->ColumnCount();
  const int extColumns = Ext.ColumnCount();
  const bool byKey = a->AccessType() == tatIndex && a->CurrentIndexNo() >= 0;
  // Appends into an empty table go without index upkeep; each index is built once at the end.
  // Of each record the fill keeps the row it came from, to name the value of a refused one,
  // and the record-id counter after it: record by record the import stops at a refused row
  // with the id that row took still taken.
  TVuvBulkFill bulk(Mode == tbmAppend || Mode == tbmCopy ? table : nullptr);
  std::vector<std::int32_t> rowOfRecord, nextIdAfter;
  const bool countsIds = rel->HasRecordId() && !KeepIds;
  std::int32_t row = 0;
  try {
    for (Ext.First(); failure == 0 && !session->CtrlU && !Ext.Eof(); Ext.Next(), ++row) {
      a->InitRecord(!KeepIds);
      bool skip = false;
      if (const std::int16_t r = setRowValues(a, rel, Ext, Sources, columns, extColumns, KeepIds, lastValue); r < 0) {
        ++ProblemCount;
        failure = static_cast<std::int16_t>(-r);
        skip = true;
      }
      if (!skip && condition && !condition->Evaluate(C.RltnIdx(), a->RecordPtr())) skip = true;
      if (!skip) {
        services->ClearLastError();
        std::int32_t match = 0;
        if (byKey && (Mode == tbmUpdate || Mode == tbmAppendUpdate || Mode == tbmDelete))
          match = std::max(rel->LocateRecord(a->RecordPtr(), a->CurrentIndexNo()), 0);
        bool counted = false;
        const std::int16_t r = storeRow(a, rel, Mode, match, KeepIds, stored, counted);
        if (counted) {
          if (r >= 0) {
            ++imported;
            if (bulk.Running()) {
              rowOfRecord.push_back(row);
              if (countsIds) nextIdAfter.push_back(rel->ReadNextRecordId());
            }
          } else {
            ++ProblemCount;
            failure = static_cast<std::int16_t>(-r);
          }
        }
      }
      if (Prog && Prog(static_cast<std::int32_t>(Ext.Position()), static_cast<std::int32_t>(Ext.Size())) == 1)
        session->CtrlU = true;
    }
  } catch (const EVuvEngine& E) {
    services->SetLastError(E);
    ++ProblemCount;
    failure = E.Code();
  } catch (const Exception&) {
    ++ProblemCount;
    failure = engine::errReadFile;
    concernsExt = true;
  }

  if (bulk.Running()) {
    const std::int16_t b = bulk.Finish(false);
    if (b == -engine::errNotUnique) {
      // The refused record came before any later failure: the import ends there, as it would
      // have record by record, with the value its row set last.
      imported = rel->RecordCount();
      if (countsIds) table->SetNextRecordId(nextIdAfter[static_cast<std::size_t>(imported)]);
      ProblemCount = 1;
      failure = engine::errNotUnique;
      concernsExt = false;
      try {
        lastValue = rowValue(Ext, Sources, rel, columns, KeepIds, rowOfRecord[static_cast<std::size_t>(imported)]);
      } catch (const Exception&) {
        lastValue.clear();
      }
    } else if (b < 0) {
      ++ProblemCount;
      failure = static_cast<std::int16_t>(-b);
      concernsExt = false;
    }
  }
  if (KeepIds && rel->HasRecordId()) table->RecalcAutoInc();
  rel->Flush(0);
  if (failure != 0 || session->CtrlU || imported > 0) C.Accessor()->RelationChanged();
  if (failure == 0 && !session->CtrlU && Prog) Prog(100, 100);
  return result();
}

}  // namespace

std::int32_t VuvTableImportFromVuv(std::int16_t TableHdl, const char16_t* PathName, const char16_t* /*Key*/,
                                   const char16_t* /*Reserved*/, TVuvBatchMode Mode, const TColumnList& SourceColumns,
                                   const char16_t* Condition, bool /*ReservedFlag*/, bool KeepIds,
                                   const TVuvProgressFunc& ProgFun, std::int32_t& ProblemCount) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TExtVuvTable ext(C.Session()->Catalog());
    ext.SetTableName(ArgText(PathName));
    return importRecords(C, ext, Mode, SourceColumns, Condition, KeepIds, ProgFun, ProblemCount);
  });
}

std::int32_t VuvTableImportFromText(std::int16_t TableHdl, const char16_t* PathName, TVuvBatchMode Mode, char Quote,
                                    char Separator, bool ColumnRow, TVuvCharSet CharSet,
                                    const TColumnList& SourceColumns, const char16_t* Condition,
                                    bool /*ReservedFlag*/, bool KeepIds, const TVuvProgressFunc& ProgFun,
                                    std::int32_t& ProblemCount) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TPlainTextTable ext;
    ext.SetTableName(ArgText(PathName));
    ext.SetQuote(Quote);
    ext.SetSeparator(Separator);
    ext.SetColumnRow(ColumnRow);
    ext.SetCharSet(CharSet);
    return importRecords(C, ext, Mode, SourceColumns, Condition, KeepIds, ProgFun, ProblemCount);
  });
}

std::int32_t VuvTableImportFromDBase(std::int16_t TableHdl, const char16_t* PathName, TVuvBatchMode Mode,
                                     TVuvCharSet CharSet, const TColumnList& SourceColumns,
                                     const char16_t* Condition, bool /*ReservedFlag*/, bool KeepIds,
                                     const TVuvProgressFunc& ProgFun, std::int32_t& ProblemCount) {
  return WithCursor(TableHdl, [&](TVuvCursor& C) -> std::int32_t {
    TVuvServices* services = C.Session()->Services();
    TDBaseTable ext(services->LockFileSystem() ? services->LockFileSystem() : services->OSFileSystem());
    ext.SetTableName(ArgText(PathName));
    ext.SetCharSet(CharSet);
    return importRecords(C, ext, Mode, SourceColumns, Condition, KeepIds, ProgFun, ProblemCount);
  });
}
