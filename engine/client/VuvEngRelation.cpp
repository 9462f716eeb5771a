// The relation procedures of the flat interface: an open table of a session's catalog,
// independent of any cursor: its name and storage facts, its indexes, its checks and foreign
// keys, and closing it.

#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/client/VuvEng.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

namespace {

constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// Runs Work on the relation of a local relation handle (with its session): InvalidCode for
// an invalid handle, the remote answer for a remote one.
template <class Work>
auto withRelation(std::int16_t RltnHdl, std::int16_t InvalidCode, Work&& W)
    -> decltype(W(std::declval<TVuvRelation&>(), std::declval<TVuvLocalSession&>())) {
  switch (ClassifyRltnHdl(RltnHdl)) {
    case THandleKind::Invalid:
      return InvalidCode;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  TVuvLocalSession* session = GetLocalSession(TRelationList::GetSessionHandle(RltnHdl));
  TVuvRelation* relation = session->Catalog()->GetRelation(TRelationList::GetRltnIdx(RltnHdl));
  if (relation == nullptr) return InvalidCode;
  return W(*relation, *session);
}

// As withRelation for the procedures that need a physical table: -17 for any other relation.
template <class Work>
auto withBaseTable(std::int16_t RltnHdl, std::int16_t InvalidCode, Work&& W)
    -> decltype(W(std::declval<TVuvBaseTable&>(), std::declval<TVuvLocalSession&>())) {
  return withRelation(RltnHdl, InvalidCode, [&](TVuvRelation& R, TVuvLocalSession& S)
                                                -> decltype(W(std::declval<TVuvBaseTable&>(), S)) {
    auto* table = dynamic_cast<TVuvBaseTable*>(&R);
    if (table == nullptr) return errInvalidRelationHandle;
    return W(*table, S);
  });
}

template <std::size_t N>
void copyFixed(const String& Text, char16_t (&Buffer)[N]) {
  CopyText(Text, Buffer, static_cast<std::int32_t>(N - 1));
}

}  // namespace

// ---- Relation facts ------------------------------------------------------------------------------------------

std::int16_t VuvRltnClose(std::int16_t RltnHdl) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation&, TVuvLocalSession& S) -> std::int16_t {
    return S.Catalog()->TryCloseRelation(TRelationList::GetRltnIdx(RltnHdl), true, true) < 0 ? errCannotDeleteTable
                                                                                              : 0;
  });
}

std::int16_t VuvRltnGetName(std::int16_t RltnHdl, char16_t* Name, std::int32_t TextLen, bool FullName) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    CopyText(FullName ? R.FullName() : R.Name(), Name, TextLen);
    return 0;
  });
}

std::int16_t VuvRltnGetTableInfo(std::int16_t RltnHdl, TVuvTableInfo& TableInfo) {
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    TableInfo = TVuvTableInfo{};
    copyFixed(T.FileName(), TableInfo.FileName);
    TableInfo.Level = T.Level();
    copyFixed(T.GetCollationName(), TableInfo.Language);
    TableInfo.EncryptionMethod = T.EncryptionMethod();
    TableInfo.Capacity = T.GetCapacity();
    return 0;
  });
}

std::int32_t VuvRltnRecordCount(std::int16_t RltnHdl) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int32_t {
    return std::max<std::int32_t>(R.RecordCount(), 0);
  });
}

std::int16_t VuvRltnGetRelationTableName(std::int16_t RltnHdl, const char16_t* FieldName, char16_t* TableName,
                                         std::int32_t MaxLen) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    CopyText(R.CalcRelTableFileName(ArgText(FieldName)), TableName, MaxLen);
    return 0;
  });
}

std::int16_t VuvRltnActivateEditLocks(std::int16_t RltnHdl, bool Value) {
  return withRelation(RltnHdl, errInvalidSessionHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return R.ActivateEditLocks(Value) < 0 ? errEngineException : 0;
  });
}

std::int16_t VuvRltnRecalcAutoInc(std::int16_t RltnHdl) {
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    T.RecalcAutoInc();
    return 0;
  });
}

// ---- Indexes ---------------------------------------------------------------------------------------------------

std::int16_t VuvRltnGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    String text;
    for (TVuvIndexNo i = R.FirstIndexNo(); i <= R.LastIndexNo(); ++i) {
      TVuvIndexFile* f = R.GetIndexFile(i);
      if (f == nullptr) continue;
      if (!text.empty()) text += u',';
      text += f->Name();
    }
    CopyText(text, Names, MaxLen);
    return 0;
  });
}

std::int16_t VuvRltnGetIndexDesc(std::int16_t RltnHdl, const char16_t* Name, char16_t* Desc, std::int32_t MaxLen,
                                 bool Readable, bool IncludeLen) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    const std::int16_t no = R.GetIndexNo(ArgText(Name));
    if (no < 0) return errIndexDoesNotExist;
    if (!R.CheckIndexOpen(no, true)) return errIndexNotAvailable;
    CopyText(R.GetIndexSpecification(no, Readable, false, IncludeLen ? 2 : 0, false), Desc, MaxLen);
    if (no == R.GetSysIndexNo(-3)) return 2;
    return R.GetIndexFile(no)->Unique() ? 1 : 0;
  });
}

std::int16_t VuvRltnGetRealIndexName(std::int16_t RltnHdl, const char16_t* IndexName, char16_t* RealIndexName,
                                     std::int32_t MaxLen) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    try {
      const String name = R.GetRealIndexName(ArgText(IndexName));
      if (name.empty()) return errIndexDoesNotExist;
      CopyText(name, RealIndexName, MaxLen);
      return 0;
    } catch (const EVuvEngine& E) {
      S.Services()->SetLastError(E);
      return errEngine;
    } catch (const Exception& E) {
      S.Services()->SetLastError(engine::errException, {E.Message()});
      return errEngine;
    }
  });
}

std::int16_t VuvRltnCreateIndex(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Desc, bool MustBeUnique,
                                std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    try {
      return T.CreateUserIndex(ArgText(Name), ArgText(Desc), MustBeUnique, Capacity, ProgFun) < 0
                 ? errInvalidIndexDefinition
                 : 0;
    } catch (const EVuvEngine& E) {
      S.Services()->SetLastError(E);
      return errInvalidIndexDefinition;
    }
  });
}

std::int16_t VuvRltnDeleteIndex(std::int16_t RltnHdl, const char16_t* Name) {
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    const std::int16_t no = T.GetIndexNo(ArgText(Name));
    if (no < 0) {
      // Looking the name up recorded its own error; an unknown index is answered by code alone.
      S.Services()->ClearLastError();
      return errIndexDoesNotExist;
    }
    return T.DeleteIndex(no) < 0 ? errCannotDeleteIndex : 0;
  });
}

std::int16_t VuvRltnRefreshIndex(std::int16_t RltnHdl, const char16_t* IndexName, const TVuvProgressFunc& ProgFun) {
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    if (IndexName != nullptr) {
      const std::int16_t no = T.GetIndexNo(ArgText(IndexName));
      if (no < 0) return errIndexDoesNotExist;
      return T.ErzeugeIndexFile(no, T.GetCapacity(), true, ProgFun) < 0 ? errEngine : 0;
    }
    if (T.RegenIndex(ProgFun) < 0) return errEngine;
    // The indexes of the relation tables behind the relation columns that are open.
    for (std::int16_t f = 1; f <= T.ColumnCount(); ++f) {
      if (T.GetDataType(f) != ctRelation) continue;
      TVuvRelation* rel = S.Catalog()->FindRelation(T.CalcRelTableFileName(T.GetFieldName(f)));
      auto* relTable = dynamic_cast<TVuvBaseTable*>(rel);
      if (relTable != nullptr && relTable->RegenIndex(ProgFun) < 0) return errEngine;
    }
    return 0;
  });
}

// ---- Checks and foreign keys ---------------------------------------------------------------------------------

std::int16_t VuvRltnGetCheckCount(std::int16_t RltnHdl) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return static_cast<std::int16_t>(R.ConstraintCount());
  });
}

std::int16_t VuvRltnGetCheckSpec(std::int16_t RltnHdl, std::int16_t Index, TVuvCheckSpec& CheckSpec) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    if (Index < 0 || Index >= R.ConstraintCount()) return errIndexDoesNotExist;
    TVuvCheckDef* check = R.GetConstraint(Index);
    CheckSpec = TVuvCheckSpec{};
    copyFixed(check->Name(), CheckSpec.Name);
    copyFixed(check->Condition() != nullptr ? check->Condition()->Source() : String(), CheckSpec.SearchCondition);
    return 0;
  });
}

std::int16_t VuvRltnGetIntegrityRuleCount(std::int16_t RltnHdl) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return static_cast<std::int16_t>(R.IntegrityRuleCount());
  });
}

std::int16_t VuvRltnGetIntegrityRuleSpec(std::int16_t RltnHdl, std::int16_t Index,
                                         TVuvIntegrityRuleSpec& IntegrityRuleSpec) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    if (Index < 1 || Index > R.IntegrityRuleCount()) return errUnknownColumn;
    TVuvForeignKeyDef* rule = R.GetIntegrityRule(Index - 1);
    IntegrityRuleSpec = TVuvIntegrityRuleSpec{};
    copyFixed(rule->Name(), IntegrityRuleSpec.Name);
    copyFixed(rule->ParentTableName(), IntegrityRuleSpec.MasterTable);
    copyFixed(rule->GetParentColumnNamesVuv(), IntegrityRuleSpec.MasterIndexSpec);
    copyFixed(rule->GetColumnNamesVuv(), IntegrityRuleSpec.IndexSpec);
    // The engine's foreign keys have no insert action of their own.
    IntegrityRuleSpec.InsertAction = rule->UpdateAction();
    IntegrityRuleSpec.UpdateAction = rule->UpdateAction();
    IntegrityRuleSpec.DeleteAction = rule->DeleteAction();
    return 0;
  });
}

// ---- Restructuring ------------------------------------------------------------------------------------------

namespace flat {

String AdaptCheckBraces(const String& Condition, std::int16_t OldLevel, std::int16_t NewLevel) {
  char16_t from = 0, to = 0, fromClose = 0, toClose = 0;
  if (OldLevel < 5 && NewLevel > 4) {
    from = u'{', fromClose = u'}', to = u'[', toClose = u']';
  } else if (OldLevel >= 5 && NewLevel < 5) {
    from = u'[', fromClose = u']', to = u'{', toClose = u'}';
  } else {
    return Condition;
  }
  String out = Condition;
  // Characters inside a quoted literal are text, not column brackets: they stay.
  char16_t quote = 0;
  for (char16_t& c : out) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == from) {
      c = to;
    } else if (c == fromClose) {
      c = toClose;
    }
  }
  return out;
}

}  // namespace flat

std::int16_t VuvRltnRestructure(std::int16_t RltnHdl, const TVuvTableInfo& TableInfo, const char16_t* NewKey,
                                std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs, const TVuvProgressFunc& ProgFun) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    TVuvServices* services = S.Services();
    const String fileName = FixedText(TableInfo.FileName);
    const String language = FixedText(TableInfo.Language);
    const std::int16_t level = TableInfo.Level;
    if (level <= 3 && (AKeyCount > 0 || ACheckCount > 0 || AIntegrityRuleCount > 0)) {
      services->SetLastError(engine::errFeatureNotSupportedByLevel, {fileName, String(u"Checks")});
      return errRestructureFailed;
    }
    // The column map holds at most this many pairs; more columns are refused before anything
    // is built.
    if (AFieldCount > static_cast<std::int16_t>(std::size(TVuvTransferVector{}.FieldNos[0]))) {
      services->SetLastError(engine::errValueOutOfRange, {Format(u"%d", {static_cast<int>(AFieldCount)})});
      return errRestructureFailed;
    }
    TVuvColumnDefs columns;
    TVuvNamedDefs keys, checks, foreignKeys;
    auto transfer = std::make_unique<TVuvTransferVector>();
    const std::int16_t oldLevel = R.Level();
    try {
      for (int i = 0; i < AFieldCount && AFieldSpecs != nullptr; ++i) {
        std::unique_ptr<TVuvColumnDef> def = FieldSpecToColumnDef(AFieldSpecs[i], level, language, services);
        if (!def) continue;
        columns.Add(std::move(def));
        if (AFieldSpecs[i].No > 0) {
          transfer->FieldNos[0][transfer->Size] = AFieldSpecs[i].No;
          transfer->FieldNos[1][transfer->Size] = static_cast<std::int16_t>(columns.Count());
          ++transfer->Size;
        }
      }
      AddKeyDefs(keys, AKeyCount, AKeySpecs);
      for (int i = 0; i < ACheckCount && ACheckSpecs != nullptr; ++i) {
        const String condition = AdaptCheckBraces(FixedText(ACheckSpecs[i].SearchCondition), oldLevel, level);
        checks.Add(std::make_unique<TVuvCheckDef>(FixedText(ACheckSpecs[i].Name),
                                                  services->CreateCondition(condition, level)));
      }
      AddForeignKeyDefs(foreignKeys, AIntegrityRuleCount, AIntegrityRuleSpecs);
      const std::int16_t r =
          S.Catalog()->AlterTable(TRelationList::GetRltnIdx(RltnHdl), language, TableInfo.EncryptionMethod,
                                  ArgText(NewKey), level, TableInfo.Capacity, columns, &keys, &checks, &foreignKeys,
                                  *transfer, ProgFun);
      return r < 0 ? errRestructureFailed : 0;
    } catch (const EVuvEngine& E) {
      services->SetLastError(E);
      return errRestructureFailed;
    }
  });
}
