// The relation procedures of the flat interface: an open table of a session's catalog,
// independent of any cursor: its name and storage facts, its indexes, its checks and foreign
// keys, and closing it.

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvRemSess.h"
#include "engine/storage/VuvErrors.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvTextUtils.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvSessions.h"

using namespace flat;

namespace {

// Serves callers that hold a relation handle: it reads and changes a table's indexes, checks,
// foreign keys, full-text indexes, structure and parent link. A procedure with a remote
// counterpart hands a remote handle over before anything else. The local path runs through
// withRelation or withBaseTable, which turn the handle into a session and a relation and call the
// procedure's lambda on them. Answers are numeric codes or counts, and texts go into the caller's
// buffers or fixed arrays. Only some procedures catch engine exceptions, which then become the
// session's last error.
constexpr std::int16_t kRemoteAnswer = errNotSupportedByServer;

// Runs Work on the relation of a handle already classified as local (with its session):
// InvalidCode when the relation is gone.
template <class Work>
auto withLocalRelation(std::int16_t RltnHdl, std::int16_t InvalidCode, Work&& W)
    -> decltype(W(std::declval<TVuvRelation&>(), std::declval<TVuvLocalSession&>())) {
  // The handle itself carries both the session handle and the relation's index in that session's
  // catalog. The session is used without a null test, so a caller must have classified the handle
  // as local before coming here.
  TVuvLocalSession* session = GetLocalSession(TRelationList::GetSessionHandle(RltnHdl));
  TVuvRelation* relation = session->Catalog()->GetRelation(TRelationList::GetRltnIdx(RltnHdl));
  // A handle can still be well formed after its relation has left the catalog, so the lookup
  // result is tested before the lambda gets a reference.
  if (relation == nullptr) return InvalidCode;
  return W(*relation, *session);
}

// Runs Work on the relation of a local relation handle (with its session): InvalidCode for
// an invalid handle, the remote answer for a remote one.
template <class Work>
auto withRelation(std::int16_t RltnHdl, std::int16_t InvalidCode, Work&& W)
    -> decltype(W(std::declval<TVuvRelation&>(), std::declval<TVuvLocalSession&>())) {
  // The return type is the lambda's own: VuvRltnRecordCount answers 32 bits and the other
  // procedures 16, and the codes returned here convert to whichever it is. InvalidCode belongs to
  // the caller because the procedures do not all report a bad handle with the same code.
  switch (ClassifyRltnHdl(RltnHdl)) {
    case THandleKind::Invalid:
      return InvalidCode;
    case THandleKind::Remote:
      return kRemoteAnswer;
    case THandleKind::Local:
      break;
  }
  return withLocalRelation(RltnHdl, InvalidCode, std::forward<Work>(W));
}

// The description of the open index No of R. A detail that follows its master asks for the
// description of its index at every move: the last few are kept per thread, keyed on the
// relation, its definition serial (a change of its columns or of its index list takes a new
// one, and no serial is given twice), the index, its definition and the form asked for.
// The text answered stays until the thread's next call: the caller copies it out at once.
const String& indexDescription(TVuvRelation& R, std::int16_t No, bool Readable, bool IncludeLen) {
  // One remembered description. All fields but Text form the key; Readable and IncludeLen belong
  // to it because they change the text produced for the same index.
  struct Item {
    const TVuvRelation* Relation = nullptr;
    std::uint64_t Serial = 0;
    std::int16_t No = -1;
    const TVuvSortDef* Def = nullptr;
    bool Readable = false, IncludeLen = false;
    String Text;
  };
  constexpr std::size_t kItems = 8;
  // Being per thread, the entries need no lock, and a reference answered to one thread cannot be
  // overwritten by another.
  thread_local std::array<Item, kItems> items;
  thread_local std::size_t used = 0, next = 0;
  // The definition's address is part of the key, so it is fetched on every call, even when the
  // text is already kept. An index without a file or definition has no full key and is neither
  // looked up nor stored.
  TVuvIndexFile* file = R.GetIndexFile(No);
  const TVuvSortDef* def = file != nullptr ? file->IndexDef() : nullptr;
  const std::uint64_t serial = R.DefinitionSerial();
  if (def != nullptr) {
    for (std::size_t i = 0; i < used; ++i) {
      const Item& item = items[i];
      // Entries are not removed when a relation closes. Their pointers are only compared, never
      // followed, and the serial, which is not given twice, keeps a new relation at a reused
      // address from matching an old entry.
      if (item.Serial == serial && item.Relation == &R && item.No == No && item.Def == def &&
          item.Readable == Readable && item.IncludeLen == IncludeLen)
        return item.Text;
    }
  }
  // The function answers a reference, so a text that is not cached also needs storage that
  // outlives the call.
  thread_local String uncached;
  // The text is built before a slot is touched: if this call throws, the kept entries, next and
  // used are unchanged.
  String text = R.GetIndexSpecification(No, Readable, false, IncludeLen ? 2 : 0, false);
  if (def == nullptr) {
    uncached = std::move(text);
    return uncached;
  }
  // The slots are filled as a ring, the oldest being replaced first. The eighth entry goes into
  // slot 7, next wraps to 0 and used becomes 8; the ninth overwrites slot 0, next becomes 1 and
  // used stays 8.
  const std::size_t slot = next;
  items[slot] = Item{&R, serial, No, def, Readable, IncludeLen, std::move(text)};
  next = (next + 1) % kItems;
  used = std::max(used, next == 0 ? kItems : next);
  return items[slot].Text;
}

// As withRelation for the procedures that need a physical table: -17 for any other relation.
template <class Work>
auto withBaseTable(std::int16_t RltnHdl, std::int16_t InvalidCode, Work&& W)
    -> decltype(W(std::declval<TVuvBaseTable&>(), std::declval<TVuvLocalSession&>())) {
  // The inner lambda states its return type explicitly, so that the error constant and the answer
  // of W convert to one type instead of having to be deduced alike. InvalidCode covers only a bad
  // handle or a vanished relation; a relation of another kind gets errInvalidRelationHandle
  // whatever InvalidCode is.
  return withRelation(RltnHdl, InvalidCode, [&](TVuvRelation& R, TVuvLocalSession& S)
                                                -> decltype(W(std::declval<TVuvBaseTable&>(), S)) {
    auto* table = dynamic_cast<TVuvBaseTable*>(&R);
    if (table == nullptr) return errInvalidRelationHandle;
    return W(*table, S);
  });
}

// The array length is deduced from the field, so a caller cannot pass a wrong one. The maximum
// handed on is N - 1: for a char16_t[32] field it is 31, which keeps the last unit out of the
// text.
template <std::size_t N>
void copyFixed(const String& Text, char16_t (&Buffer)[N]) {
  CopyText(Text, Buffer, static_cast<std::int32_t>(N - 1));
}

}  // namespace

// ---- Relation facts ------------------------------------------------------------------------------------------

std::int16_t VuvRltnClose(std::int16_t RltnHdl) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnClose(RltnHdl);
  // The lambda ignores the relation it is given, because closing goes through the catalog by
  // index. Going through withRelation still matters: a handle whose relation is already gone is
  // answered with errInvalidRelationHandle rather than reaching TryCloseRelation.
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation&, TVuvLocalSession& S) -> std::int16_t {
    return S.Catalog()->TryCloseRelation(TRelationList::GetRltnIdx(RltnHdl), true, true) < 0 ? errCannotDeleteTable
                                                                                              : 0;
  });
}

std::int16_t VuvRltnGetName(std::int16_t RltnHdl, char16_t* Name, std::int32_t TextLen, bool FullName) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetName(RltnHdl, Name, TextLen, FullName);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    CopyText(FullName ? R.FullName() : R.Name(), Name, TextLen);
    return 0;
  });
}

std::int16_t VuvRltnGetTableInfo(std::int16_t RltnHdl, TVuvTableInfo& TableInfo) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnGetTableInfo(RltnHdl, TableInfo);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    // The structure is reset first, so nothing the caller left in it survives in a field that is
    // not filled below. On an invalid handle it is not touched at all.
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
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnRecordCount(RltnHdl);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int32_t {
    // A negative count from the relation is answered as 0, so that it cannot be mistaken for one
    // of the error codes that share this return value.
    return std::max<std::int32_t>(R.RecordCount(), 0);
  });
}

std::int16_t VuvRltnGetRelationTableName(std::int16_t RltnHdl, const char16_t* FieldName, char16_t* TableName,
                                         std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetRelationTableName(RltnHdl, FieldName, TableName, MaxLen);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    CopyText(R.CalcRelTableFileName(ArgText(FieldName)), TableName, MaxLen);
    return 0;
  });
}

std::int16_t VuvRltnActivateEditLocks(std::int16_t RltnHdl, bool Value) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnActivateEditLocks(RltnHdl, Value);
  return withRelation(RltnHdl, errInvalidSessionHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return R.ActivateEditLocks(Value) < 0 ? errEngineException : 0;
  });
}

std::int16_t VuvRltnRecalcAutoInc(std::int16_t RltnHdl) {
  // There is no hand-over to a remote session here: a remote handle reaches withRelation inside
  // withBaseTable and is answered with errNotSupportedByServer.
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    T.RecalcAutoInc();
    return 0;
  });
}

// ---- Indexes ---------------------------------------------------------------------------------------------------

std::int16_t VuvRltnGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnGetIndexNames(RltnHdl, Names, MaxLen);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    String text;
    // Index numbers run from FirstIndexNo to LastIndexNo inclusive and may have gaps; a number
    // without a file is skipped. The comma is added only once some text exists, so gaps leave no
    // empty items: files A, none, B give "A,B".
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
  // The handle is classified once: a detail that follows its master asks at every move.
  switch (ClassifyRltnHdl(RltnHdl)) {
    case THandleKind::Invalid:
      return errInvalidRelationHandle;
    case THandleKind::Remote:
      // The session number is taken straight from the handle: the part above the low eight bits,
      // plus one. For handle 0x0305 that is 3 + 1 = 4, so remote session 4 is asked.
      return GetRemoteSession(static_cast<std::int16_t>((RltnHdl >> 8) + 1))
          ->VuvRltnGetIndexDesc(RltnHdl, Name, Desc, MaxLen, Readable, IncludeLen);
    case THandleKind::Local:
      break;
  }
  return withLocalRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    const std::int16_t no = R.GetIndexNo(ArgText(Name));
    if (no < 0) return errIndexDoesNotExist;
    // The index has to be open before the lines below use it: the description is built from its
    // file, and Unique is called on GetIndexFile(no) directly.
    if (!R.CheckIndexOpen(no, true)) return errIndexNotAvailable;
    // The text is copied out at once because the reference points into the per-thread cache, where
    // a later call may replace it.
    CopyText(indexDescription(R, no, Readable, IncludeLen), Desc, MaxLen);
    // The positive answers tell the kind of index: 2 for the one GetSysIndexNo(-3) names, 1 for
    // another unique index, 0 for one that is not unique. The test for 2 comes first, so that
    // index answers 2 whether or not it is unique.
    if (no == R.GetSysIndexNo(-3)) return 2;
    return R.GetIndexFile(no)->Unique() ? 1 : 0;
  });
}

std::int16_t VuvRltnGetRealIndexName(std::int16_t RltnHdl, const char16_t* IndexName, char16_t* RealIndexName,
                                     std::int32_t MaxLen) {
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    try {
      // Both handlers end in errEngine, but they record different things: an engine exception is
      // stored as it is, while any other library exception is wrapped as errException with its
      // message as the argument. An empty name without an exception means the index is unknown,
      // and the last error is not set here.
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
  // The remote call takes neither Capacity nor ProgFun, so a caller on a remote session gets no
  // progress calls through this path.
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnCreateIndex(RltnHdl, Name, Desc, MustBeUnique);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    try {
      // A negative result and an engine exception give the caller the same code. Only the
      // exception is recorded here as the last error, so the details have to be read from the
      // session.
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
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnDeleteIndex(RltnHdl, Name);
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
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnRefreshIndex(RltnHdl, IndexName);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    // A null name and a given name take different paths: a name rebuilds that one index with the
    // table's present capacity, while null rebuilds all of the table's indexes and then those of
    // its open relation tables.
    if (IndexName != nullptr) {
      const std::int16_t no = T.GetIndexNo(ArgText(IndexName));
      if (no < 0) return errIndexDoesNotExist;
      return T.ErzeugeIndexFile(no, T.GetCapacity(), true, ProgFun) < 0 ? errEngine : 0;
    }
    // The table's own indexes come first, and the first failure ends the work. Whatever was
    // rebuilt before it stays rebuilt; nothing is rolled back here.
    if (T.RegenIndex(ProgFun) < 0) return errEngine;
    // The indexes of the relation tables behind the relation columns that are open.
    for (std::int16_t f = 1; f <= T.ColumnCount(); ++f) {
      if (T.GetDataType(f) != ctRelation) continue;
      // FindRelation may answer null, and dynamic_cast of a null pointer is null again, so the
      // single test of relTable covers both a table that was not found and a relation that is no
      // physical table.
      TVuvRelation* rel = S.Catalog()->FindRelation(T.CalcRelTableFileName(T.GetFieldName(f)));
      auto* relTable = dynamic_cast<TVuvBaseTable*>(rel);
      if (relTable != nullptr && relTable->RegenIndex(ProgFun) < 0) return errEngine;
    }
    return 0;
  });
}

// ---- Checks and foreign keys ---------------------------------------------------------------------------------

std::int16_t VuvRltnGetCheckCount(std::int16_t RltnHdl) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnGetCheckCount(RltnHdl);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return static_cast<std::int16_t>(R.ConstraintCount());
  });
}

std::int16_t VuvRltnGetCheckSpec(std::int16_t RltnHdl, std::int16_t Index, TVuvCheckSpec& CheckSpec) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetCheckSpec(RltnHdl, Index, CheckSpec);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    // Check numbers start at 0 here, unlike the foreign key and full-text index numbers below,
    // which start at 1. With two checks, 0 and 1 are valid and 2 is refused.
    if (Index < 0 || Index >= R.ConstraintCount()) return errIndexDoesNotExist;
    TVuvCheckDef* check = R.GetConstraint(Index);
    CheckSpec = TVuvCheckSpec{};
    copyFixed(check->Name(), CheckSpec.Name);
    // A check may have no condition object; its search condition is then answered as an empty
    // text.
    copyFixed(check->Condition() != nullptr ? check->Condition()->Source() : String(), CheckSpec.SearchCondition);
    return 0;
  });
}

std::int16_t VuvRltnGetIntegrityRuleCount(std::int16_t RltnHdl) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnGetIntegrityRuleCount(RltnHdl);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    return static_cast<std::int16_t>(R.IntegrityRuleCount());
  });
}

std::int16_t VuvRltnGetIntegrityRuleSpec(std::int16_t RltnHdl, std::int16_t Index,
                                         TVuvIntegrityRuleSpec& IntegrityRuleSpec) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetIntegrityRuleSpec(RltnHdl, Index, IntegrityRuleSpec);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    // Rule numbers start at 1 for the caller and at 0 in the relation, hence the Index - 1 below:
    // with three rules, 3 is the last valid number and reads entry 2.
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

// Rewrites the column brackets of a check condition when a restructure crosses the border between
// levels 4 and 5: braces below it, square brackets from 5 on. Going from 4 to 7, "{Price} > 0"
// becomes "[Price] > 0"; going from 5 to 7 the condition comes back unchanged. Each bracket is
// replaced by exactly one character, so the length stays the same.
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
      // Only the character that opened a literal closes it, so a double quote inside single quotes
      // is plain text. A doubled quote, as in 'it''s', closes the literal and opens it again at
      // once, which leaves the bracket handling right.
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
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnRestructure(RltnHdl, TableInfo, NewKey, AFieldCount, AFieldSpecs, AKeyCount, AKeySpecs, ACheckCount, ACheckSpecs, AIntegrityRuleCount, AIntegrityRuleSpecs);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    TVuvServices* services = S.Services();
    const String fileName = FixedText(TableInfo.FileName);
    const String language = FixedText(TableInfo.Language);
    const std::int16_t level = TableInfo.Level;
    // Levels up to 3 hold no keys, checks or foreign keys. The request is refused as a whole, with
    // the file name in the recorded error, rather than dropping the definitions silently.
    if (level <= 3 && (AKeyCount > 0 || ACheckCount > 0 || AIntegrityRuleCount > 0)) {
      services->SetLastError(engine::errFeatureNotSupportedByLevel, {fileName, String(u"Checks")});
      return errRestructureFailed;
    }
    // The column map holds at most this many pairs; more columns are refused before anything
    // is built.
    if (AFieldCount > static_cast<std::int16_t>(std::size(TVuvTransferVector{}.FieldNos[0]))) {
      // The limit is read from the array itself, so it follows a change of TVuvTransferVector.
      // Each field specification adds at most one pair below, which is why comparing the field
      // count is enough to keep Size within the array.
      services->SetLastError(engine::errValueOutOfRange, {Format(u"%d", {static_cast<int>(AFieldCount)})});
      return errRestructureFailed;
    }
    TVuvColumnDefs columns;
    TVuvNamedDefs keys, checks, foreignKeys;
    auto transfer = std::make_unique<TVuvTransferVector>();
    // The old level comes from the relation and the new one from TableInfo; AdaptCheckBraces needs
    // both to decide whether the conditions have to be rewritten.
    const std::int16_t oldLevel = R.Level();
    try {
      for (int i = 0; i < AFieldCount && AFieldSpecs != nullptr; ++i) {
        std::unique_ptr<TVuvColumnDef> def = FieldSpecToColumnDef(AFieldSpecs[i], level, language, services);
        // A specification that yields no definition is skipped and takes no position in the new
        // table, so later columns move up.
        if (!def) continue;
        columns.Add(std::move(def));
        // Only a column with an old number is carried over; No of 0 or less marks a new one
        // without a source. Row 0 holds old numbers and row 1 new positions, counted from the
        // columns really added. Specifications with No 2, 0 and 1 give Size 2, row 0 = 2, 1 and
        // row 1 = 1, 3.
        if (AFieldSpecs[i].No > 0) {
          transfer->FieldNos[0][transfer->Size] = AFieldSpecs[i].No;
          transfer->FieldNos[1][transfer->Size] = static_cast<std::int16_t>(columns.Count());
          ++transfer->Size;
        }
      }
      AddKeyDefs(keys, AKeyCount, AKeySpecs);
      for (int i = 0; i < ACheckCount && ACheckSpecs != nullptr; ++i) {
        // The brackets are adapted before the condition is created, because CreateCondition is
        // given the new level and must see the text in that level's form.
        const String condition = AdaptCheckBraces(FixedText(ACheckSpecs[i].SearchCondition), oldLevel, level);
        checks.Add(std::make_unique<TVuvCheckDef>(FixedText(ACheckSpecs[i].Name),
                                                  services->CreateCondition(condition, level)));
      }
      AddForeignKeyDefs(foreignKeys, AIntegrityRuleCount, AIntegrityRuleSpecs);
      // All definitions are complete before the catalog is called, so an engine exception while
      // building them leaves before AlterTable is reached. The key, check and foreign key lists
      // are passed even when they are empty.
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

// ---- Full-text indexes -----------------------------------------------------------------------------------

namespace {

// The engine's progress function over a caller's function and its argument.
TVuvProgressFunc withParam(const TVuvProgressFunc2& Func, void* Param) {
  // An empty function has to stay empty: a wrapper around it would look like a real progress
  // function and be called. The wrapper copies Func but keeps only the pointer Param, so what it
  // points to must live until the work is done.
  if (!Func) return nullptr;
  return [Func, Param](std::int32_t Position, std::int32_t Total) { return Func(Position, Total, Param); };
}

// The column definition of a relation or link column.
TVuvAdlColumnDef* adlColumn(TVuvRelation& R, std::int16_t FieldNo) {
  // Column numbers start at 1 while the definition list starts at 0. Callers must expect null both
  // for a number out of range and for a column whose definition is of another type.
  if (FieldNo < 1 || FieldNo > R.ColumnCount()) return nullptr;
  return dynamic_cast<TVuvAdlColumnDef*>(R.ColumnDefs()[FieldNo - 1]);
}

// The field list of an older full-text definition: its items each end with a 0 unit (the list
// with a second one) and may also be separated by "," or ";"; a "$" in front of a name marks it
// as a column name. Answers the names as one "," list.
template <std::size_t N>
String definitionFieldList(const char16_t (&Text)[N]) {
  String out;
  std::size_t start = 0;
  // Both loops also stop at N, so a list that fills the whole array without a closing 0 unit is
  // read to its end and no further. For example "$Title;Body", a 0 unit, "Author" and two 0 units
  // give "Title,Body,Author".
  while (start < N && Text[start] != u'\0') {
    std::size_t end = start;
    while (end < N && Text[end] != u'\0') ++end;
    String part(Text + start, end - start);
    // Turning semicolons into commas first lets one pass with a single delimiter split both forms.
    std::replace(part.begin(), part.end(), u';', u',');
    String item;
    int pos = 1;
    while (NextDelimitedItem(part, u',', 0, item, pos)) {
      item = Trim(item);
      if (!item.empty() && item.front() == u'$') item.erase(0, 1);
      // This test follows the removal of the "$", so a lone "$" is dropped just like a blank item
      // and leaves no doubled comma.
      if (item.empty()) continue;
      if (!out.empty()) out += u',';
      out += item;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::int16_t VuvRltnGetFullTextIndexCount(std::int16_t RltnHdl) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl)) return remote->VuvRltnGetFullTextIndexCount(RltnHdl);
  return withBaseTable(RltnHdl, errInvalidRelationHandle,
                       [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t { return T.FullTextIndexCount(); });
}

std::int16_t VuvRltnGetFulltextIndexSpec(std::int16_t RltnHdl, std::int16_t IndexNo,
                                         TVuvFullTextIndexSpec& FulltextSpec) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetFulltextIndexSpec(RltnHdl, IndexNo, FulltextSpec);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    if (IndexNo < 1 || IndexNo > T.FullTextIndexCount()) return errIndexDoesNotExist;
    TVuvFulltextIndex* index = T.GetFullTextIndex(IndexNo);
    FulltextSpec = TVuvFullTextIndexSpec{};
    // The specification is filled in stages: it is cleared, then gets its name, and gets its
    // fields, dictionary and separators only once the index could be opened. With
    // errIndexNotAvailable the caller may therefore still find the name of the index in it.
    if (index == nullptr) return errIndexNotAvailable;
    copyFixed(index->Name(), FulltextSpec.Name);
    if (!T.CheckFullTextIndexOpen(IndexNo)) return errIndexNotAvailable;
    copyFixed(index->FieldNames(), FulltextSpec.Fields);
    copyFixed(index->DictionaryName(), FulltextSpec.Dictionary);
    copyFixed(index->Separators(), FulltextSpec.Separators);
    return 0;
  });
}

std::int16_t VuvRltnCreateFullTextIndex2(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Fields,
                                         const char16_t* Dictionary, const char16_t* Separators,
                                         const TVuvProgressFunc2& ProgressFunc, void* ProgressParam) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnCreateFullTextIndex2(RltnHdl, Name, Fields, Dictionary, Separators, ProgressFunc, ProgressParam);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    // The result of the table is passed on as it is, not mapped to errEngine as
    // VuvRltnRefreshFullTextIndex does with a negative result.
    return T.CreateFullTextIndex(ArgText(Name), ArgText(Fields), ArgText(Dictionary), ArgText(Separators),
                                 withParam(ProgressFunc, ProgressParam));
  });
}

std::int16_t VuvRltnRefreshFullTextIndex(std::int16_t RltnHdl, const char16_t* IndexName,
                                         const TVuvProgressFunc2& ProgressFunc, void* ProgressParam) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnRefreshFullTextIndex(RltnHdl, IndexName, ProgressFunc, ProgressParam);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    const std::int16_t no = T.GetFullTextIndexNo(ArgText(IndexName));
    if (no < 1) return errIndexDoesNotExist;
    // A refill that fails is reported (the engine's message is the last error).
    return T.RefreshFullTextIndex(no, withParam(ProgressFunc, ProgressParam)) < 0 ? errEngine : 0;
  });
}

std::int16_t VuvRltnDeleteFulltextIndex(std::int16_t RltnHdl, const char16_t* IndexName) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnDeleteFulltextIndex(RltnHdl, IndexName);
  return withBaseTable(RltnHdl, errInvalidSessionHandle, [&](TVuvBaseTable& T, TVuvLocalSession&) -> std::int16_t {
    const std::int16_t no = T.GetFullTextIndexNo(ArgText(IndexName));
    if (no <= 0) return errIndexDoesNotExist;
    return T.DeleteFulltextIndex(no) < 0 ? errCannotDeleteIndex : 0;
  });
}

std::int16_t VuvRltnCreateFullTextIndex(std::int16_t RltnHdl, TVuvFullTextDefinition& FullTextDefinition,
                                        const TVuvProgressFunc& Progress) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnCreateFullTextIndex(RltnHdl, FullTextDefinition);
  return withBaseTable(RltnHdl, errInvalidRelationHandle, [&](TVuvBaseTable& T, TVuvLocalSession& S) -> std::int16_t {
    TVuvFullTextDefinition& def = FullTextDefinition;
    TVuvCatalog* catalog = S.Catalog();
    const std::int16_t sessHdl = TRelationList::GetSessionHandle(RltnHdl);
    // The keyword table is looked up by name in the same session as the indexed table and must
    // already have a local relation handle. Its index is then compared with the one the relation
    // column refers to.
    const std::int16_t keywordHdl = VuvSessFindRltnHdl(sessHdl, FixedText(def.IndexTable).c_str());
    if (keywordHdl <= 0 || ClassifyRltnHdl(keywordHdl) != THandleKind::Local) return errInvalidRelationHandle;
    const TVuvRltnIdx keywordIdx = TRelationList::GetRltnIdx(keywordHdl);
    // The relation column through which the keywords are linked.
    const String relationName = FixedText(def.Relation);
    const std::int16_t relationNo = T.FindColumn(relationName, false);
    TVuvAdlColumnDef* relation = relationNo > 0 && T.GetDataType(relationNo) == ctRelation ? adlColumn(T, relationNo)
                                                                                           : nullptr;
    // Three cases end here with the same error: the name is unknown, the column is not a relation
    // column, or it leads to a table other than the keyword table. The recorded error carries the
    // relation name as the caller gave it.
    if (relation == nullptr || relation->RelatedRltnIdx != keywordIdx) {
      S.Services()->SetLastError(engine::errUnknownIdentifier, {relationName});
      return errUnknownColumn;
    }
    if (!catalog->IsValidRltnIdx(relation->LinkedRltnIdx)) return errInvalidRelationHandle;
    const String maskName = FixedText(def.MaskField);
    // The mask field is optional. An empty name gives 0, and a negative result of the lookup is
    // raised to 0 in the call below, so a name that is not found builds the index as if no mask
    // had been given.
    const std::int16_t maskNo = maskName.empty() ? std::int16_t{0} : T.FindColumn(maskName, false);
    // Each option is one bit, and the one for new words is inverted: it is set when they are not
    // to be included. An existing index table, no new words and HTML scanning give 1 + 2 + 8 = 11;
    // with every option false the mode is 2.
    std::uint16_t mode = 0;
    if (def.UseExistingIndexTable) mode |= 1;
    if (!def.IncludeNewWords) mode |= 2;
    if (def.MinimalMode) mode |= 4;
    if (def.ScanHtml) mode |= 8;
    if (def.ScanRTF) mode |= 16;
    const std::int16_t r = catalog->CreateFullTextIndex(
        TRelationList::GetRltnIdx(RltnHdl), T.GetFieldName(relationNo), definitionFieldList(def.FieldList),
        FixedText(def.ExtendedCharSet), std::max<std::int16_t>(maskNo, 0), def.MaxReference,
        FixedText(def.ContraIndex), mode, def.WorkStep, Progress, def.SizeOfRelTable, def.SizeOfIndexTable,
        def.RecordsRead);
    // A build that failed is reported (the engine's message is the last error).
    if (r < 0) return errEngine;
    // The cursors on the keyword table show the new keywords from the first on.
    for (std::int16_t h = 1; h <= kMaxTableCursors; ++h) {
      TVuvCursor* cursor = TableCursors(h);
      // Only cursors of this session are moved. Relation indexes belong to a session's catalog, so
      // the same number in another session may mean a different table.
      if (cursor != nullptr && cursor->Session() == &S && cursor->RltnIdx() == keywordIdx) VuvTableFirst(h);
    }
    return 0;
  });
}

std::int16_t VuvRltnFullTextIndexGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnFullTextIndexGetIndexNames(RltnHdl, Names, MaxLen);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    String list;
    for (std::int16_t f = 1; f <= R.ColumnCount(); ++f) {
      if (R.GetDataType(f) != ctRelation) continue;
      TVuvAdlColumnDef* c = adlColumn(R, f);
      // The name listed is that of the keyword table behind each relation column, not of the
      // column. A column whose keyword table cannot be had from the catalog is left out.
      TVuvRelation* keywords = c != nullptr ? S.Catalog()->GetRelation(c->RelatedRltnIdx) : nullptr;
      if (keywords == nullptr) continue;
      list += ExtractFileBaseName(keywords->Name());
      list += u'\0';
    }
    // Each name ends with its own 0 unit, and this further one closes the list: tables A and B
    // give A, 0, B, 0, 0.
    list += u'\0';
    const std::int32_t copied = CopyText(list, Names, MaxLen);
    // A list cut short still ends with a 0 unit within its maximum.
    if (Names != nullptr && copied > 0 && static_cast<std::size_t>(copied) < list.size()) Names[copied - 1] = u'\0';
    return 0;
  });
}

std::int16_t VuvRltnFullTextIndexGetRelationNames(std::int16_t RltnHdl, std::int16_t IndexHdl, char16_t* Names,
                                                  std::int32_t MaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnFullTextIndexGetRelationNames(RltnHdl, IndexHdl, Names, MaxLen);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession&) -> std::int16_t {
    const bool sameSession = ClassifyRltnHdl(IndexHdl) == THandleKind::Local &&
                             TRelationList::GetSessionHandle(IndexHdl) == TRelationList::GetSessionHandle(RltnHdl);
    // A handle of another session, or one that is not local, gives index 0. The loop then does not
    // run, and the caller gets an empty list with answer 0 instead of an error.
    const TVuvRltnIdx keywordIdx = sameSession ? TRelationList::GetRltnIdx(IndexHdl) : 0;
    String list;
    for (std::int16_t f = 1; f <= R.ColumnCount() && keywordIdx > 0; ++f) {
      if (R.GetDataType(f) != ctRelation) continue;
      TVuvAdlColumnDef* c = adlColumn(R, f);
      if (c == nullptr || c->RelatedRltnIdx != keywordIdx) continue;
      list += R.GetFieldName(f);
      list += u'\0';
    }
    CopyText(list, Names, MaxLen);
    return 0;
  });
}

// ---- The link model ------------------------------------------------------------------------------------------

std::int16_t VuvRltnGetParentRltn(std::int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                                  std::int32_t ParentMaxLen, std::int32_t ChildMaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetParentRltn(RltnHdl, ParentFields, ChildFields, ParentMaxLen, ChildMaxLen);
  return withRelation(RltnHdl, errInvalidRelationHandle, [&](TVuvRelation& R, TVuvLocalSession& S) -> std::int16_t {
    TVuvCatalog* catalog = S.Catalog();
    TVuvAdlModel* model = catalog->AdlModel();
    const TVuvRltnIdx self = TRelationList::GetRltnIdx(RltnHdl);
    // The answer is the parent's relation handle, 0 when the model knows no parent, or an error
    // code. With 0 neither buffer is written.
    TVuvRltnIdx parent = model->GetParentRltnIdx(self);
    if (parent < 1) return 0;
    String parentFields, childFields;
    TVuvRelation* parentRel = catalog->GetRelation(parent);
    // A relation table that is itself the model's primary relation is treated as an ordinary
    // parent; only one in between is stepped over to reach the real parent.
    if (parentRel != nullptr && parentRel->IsRelFile && parent != model->PrimaryRltnIdx()) {
      // Linked through a relation table: its first column links the table that owns the
      // relation column; the other side is the relation table's own parent.
      const TVuvRltnIdx relTable = parent;
      TVuvAdlColumnDef* first = adlColumn(*parentRel, 1);
      const TVuvRltnIdx owner = first != nullptr ? first->LinkedRltnIdx : 0;
      parent = model->GetParentRltnIdx(relTable);
      if (parent < 1) return 0;
      // The relation column sits in this relation or in the parent, and only that side's field
      // text is filled; the other stays empty. Say relation 5 hangs under relation table 9, whose
      // first column links relation 2, which is also the parent of 9: relation 2 is searched for
      // the column linked to 9, its name goes to ParentFields, and the answer is the handle of 2.
      TVuvRelation* withColumn = owner == self ? &R : catalog->GetRelation(parent);
      String& columnName = owner == self ? childFields : parentFields;
      for (std::int16_t f = 1; withColumn != nullptr && f <= withColumn->ColumnCount(); ++f) {
        if (withColumn->GetDataType(f) != ctRelation) continue;
        TVuvAdlColumnDef* c = adlColumn(*withColumn, f);
        if (c != nullptr && c->LinkedRltnIdx == relTable) {
          columnName = withColumn->GetFieldName(f);
          break;
        }
      }
    } else if (model->GetChildIndexDesc(self, parent, childFields) < 0 ||
               model->GetParentIndexDesc(self, parent, parentFields) < 0) {
      return errIndexNotAvailable;
    }
    // Both lengths are tested before either text is copied, so errBufferTooSmall leaves both
    // buffers untouched. The sizes are compared as signed 64-bit values because a negative maximum
    // would turn into a huge one in an unsigned comparison.
    if (static_cast<std::int64_t>(parentFields.size()) > ParentMaxLen ||
        static_cast<std::int64_t>(childFields.size()) > ChildMaxLen)
      return errBufferTooSmall;
    CopyText(parentFields, ParentFields, ParentMaxLen);
    CopyText(childFields, ChildFields, ChildMaxLen);
    return TRelationList::CalcRltnHdl(TRelationList::GetSessionHandle(RltnHdl), parent);
  });
}

std::int16_t VuvRltnGetMasterLink(std::int16_t RltnHdl, std::int16_t MasterRltnHdl, char16_t* ParentIndexDesc,
                                  char16_t* ChildIndexDesc, std::int32_t ParentMaxLen, std::int32_t ChildMaxLen) {
  if (TVuvRemoteSession* remote = RemoteOfRltnHdl(RltnHdl))
    return remote->VuvRltnGetMasterLink(RltnHdl, MasterRltnHdl, ParentIndexDesc, ChildIndexDesc, ParentMaxLen, ChildMaxLen);
  return withRelation(RltnHdl, errInvalidSessionHandle, [&](TVuvRelation&, TVuvLocalSession& S) -> std::int16_t {
    // Both handles must belong to the same session, since the link is looked up in that one
    // session's model.
    if (ClassifyRltnHdl(MasterRltnHdl) != THandleKind::Local ||
        TRelationList::GetSessionHandle(MasterRltnHdl) != TRelationList::GetSessionHandle(RltnHdl))
      return errInvalidSessionHandle;
    TVuvAdlModel* model = S.Catalog()->AdlModel();
    // The model is asked from the master; its former primary relation comes back on every way out.
    struct RestorePrimary {
      TVuvAdlModel* Model;
      TVuvRltnIdx Former;
      ~RestorePrimary() {
        try {
          Model->SetPrimaryRltnIdx(Former);
        } catch (...) {
          // The model stays as the master left it; nothing may escape a destructor.
        }
      }
    } restore{model, model->PrimaryRltnIdx()};
    const std::int16_t set = model->SetPrimaryRltnIdx(TRelationList::GetRltnIdx(MasterRltnHdl));
    if (set < 0) return set;
    // The answer is computed while the master is still primary; the destructor runs after the
    // return value is fixed. Zero for no parent and negative codes are passed on unchanged.
    const std::int16_t parent = VuvRltnGetParentRltn(RltnHdl, ParentIndexDesc, ChildIndexDesc, ParentMaxLen, ChildMaxLen);
    if (parent <= 0) return parent;
    // A direct link to the master answers 2; a parent that is some other relation answers 1, and
    // the two index descriptions then describe the link to that parent.
    return parent == MasterRltnHdl ? 2 : 1;
  });
}
