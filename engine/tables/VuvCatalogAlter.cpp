// The catalog's record copying between relations (also used by the client's batch move), the
// reopening of registered relations and the restructuring of tables.

#include <algorithm>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvBulkFill.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char16_t* kReopenAccessorTag = u"Catalog";

TVuvAdlColumnDef* adlColumnOf(TVuvRelation* Relation, std::int16_t FieldNo) {
  if (FieldNo < 1 || FieldNo > Relation->ColumnCount()) return nullptr;
  return dynamic_cast<TVuvAdlColumnDef*>(Relation->GetColumnDef(FieldNo));
}

// Copies the rows of a source relation table whose owner (first column) is SourceId into the
// target relation table with TargetId as owner and the same second column.
std::int16_t copyRelationRows(TVuvRelation* SourceRel, TVuvRelation* TargetRel, std::int32_t SourceId,
                              std::int32_t TargetId) {
  if (SourceRel->ColumnCount() < 2 || TargetRel->ColumnCount() < 2) return 0;
  std::vector<std::uint8_t> from(static_cast<std::size_t>(SourceRel->RecordSize()));
  std::vector<std::uint8_t> to(static_cast<std::size_t>(TargetRel->RecordSize()));
  std::int16_t r = SourceRel->WaitRead();
  if (r < 0) return r;
  r = TargetRel->WaitWrite();
  if (r < 0) {
    SourceRel->EndRead();
    return r;
  }
  std::int16_t result = 0;
  for (std::int32_t n = SourceRel->GetFirstRecordNo(); n > 0 && result >= 0; n = SourceRel->GetNextRecordNo(n)) {
    if (SourceRel->ReadRecord(n, from.data()) != 0) continue;
    std::int32_t owner = 0, other = 0;
    if (!SourceRel->GetLink(from.data(), 1, owner) || owner != SourceId) continue;
    const bool hasOther = SourceRel->GetLink(from.data(), 2, other);
    result = TargetRel->InitRecord(to.data(), true);
    if (result < 0) break;
    TargetRel->SetLink(to.data(), 1, TargetId, false);
    TargetRel->SetLink(to.data(), 2, other, !hasOther);
    TVuvBlobDataList blobs;
    const std::int32_t appended = TargetRel->AppendRecord(to.data(), blobs);
    if (appended < 0) result = static_cast<std::int16_t>(appended);
  }
  TargetRel->EndWrite();
  SourceRel->EndRead();
  return result;
}

}  // namespace

// ---- Copying records between relations -----------------------------------------------------------

bool TVuvCatalog::CanTransferField(TVuvRltnIdx SrcRltnIdx, std::int16_t SrcFieldNo, TVuvRltnIdx TgtRltnIdx,
                                   std::int16_t TgtFieldNo) {
  TVuvRelation* src = GetRelation(SrcRltnIdx);
  TVuvRelation* tgt = GetRelation(TgtRltnIdx);
  if (!src || !tgt) return false;
  if (SrcFieldNo < 1 || SrcFieldNo > src->ColumnCount() || TgtFieldNo < 1 || TgtFieldNo > tgt->ColumnCount())
    return false;
  return TVuvDataType::CanConvert(src->GetColumnDef(SrcFieldNo)->DataType, tgt->GetColumnDef(TgtFieldNo)->DataType,
                                  true);
}

void TVuvCatalog::GetTakeOver(TVuvRltnIdx Von, TVuvRltnIdx Nach, TVuvTransferVector& Vector,
                              bool TransferRecordId) {
  Vector.Size = 0;
  TVuvRelation* src = GetRelation(Von);
  TVuvRelation* tgt = GetRelation(Nach);
  if (!src || !tgt) return;
  for (std::int16_t t = 1; t <= tgt->ColumnCount() && Vector.Size < 1000; ++t) {
    if (tgt->GetDataType(t) == ctRecordId && !TransferRecordId) continue;
    const std::int16_t s = src->FindColumn(tgt->GetFieldName(t), false);
    if (s <= 0 || !CanTransferField(Von, s, Nach, t)) continue;
    Vector.FieldNos[0][Vector.Size] = s;
    Vector.FieldNos[1][Vector.Size] = t;
    ++Vector.Size;
  }
}

std::int32_t TVuvCatalog::TransferRelation(TVuvRltnIdx Von, TVuvRltnIdx Nach, const TVuvTransferVector& Vector,
                                           TVuvCondition* Filter, bool IgnoreDuplicates,
                                           const TVuvProgressFunc& ProgFun) {
  TVuvRelation* source = GetRelation(Von);
  TVuvRelation* target = GetRelation(Nach);
  TVuvAccessor* from = GetAccessor(Von);
  TVuvAccessor* to = GetAccessor(Nach);
  if (!source || !target || !from || !to)
    return FServices->SetLastError(engine::errTableNotFound, {IntToStr(source ? Nach : Von)});

  const std::uint16_t pairs = std::min<std::uint16_t>(Vector.Size, 1000);
  bool transferIds = false;
  for (std::uint16_t k = 0; k < pairs; ++k)
    if (target->HasRecordId() && Vector.FieldNos[1][k] == target->RecordIdFieldNo()) transferIds = true;

  target->EnableNotifications(false);
  std::int32_t result = source->WaitRead();
  if (result < 0) {
    target->EnableNotifications(true);
    return result;
  }
  result = target->WaitWrite();
  if (result < 0) {
    source->EndRead();
    target->EnableNotifications(true);
    return result;
  }

  // The relation columns of the target whose source column has a relation table too: their
  // rows go along with each record. The source column is the one the vector pairs with the
  // target column (columns may have moved), else the one of the same number.
  struct RelationPair {
    TVuvRelation* From;
    TVuvRelation* To;
  };
  std::vector<RelationPair> relationTables;
  for (std::int16_t c = 1; c <= target->ColumnCount(); ++c) {
    std::int16_t from = c;
    for (std::uint16_t k = 0; k < pairs; ++k)
      if (Vector.FieldNos[1][k] == c) from = Vector.FieldNos[0][k];
    TVuvAdlColumnDef* t = adlColumnOf(target, c);
    TVuvAdlColumnDef* s = adlColumnOf(source, from);
    if (!t || !s || t->ColumnType() != ctRelation || s->ColumnType() != ctRelation) continue;
    TVuvRelation* fromRel = GetRelation(s->LinkedRltnIdx);
    TVuvRelation* toRel = GetRelation(t->LinkedRltnIdx);
    if (fromRel && toRel && fromRel != toRel) relationTables.push_back({fromRel, toRel});
  }

  bool stopped = false;
  std::int32_t appended = 0;
  // Into an empty table the records go without index upkeep, and each index is built once at
  // the end. Skipping duplicates needs the unique probe of each record: that stays record by
  // record.
  TVuvBulkFill bulk(IgnoreDuplicates ? nullptr : dynamic_cast<TVuvBaseTable*>(target));
  // A key the fill refuses came before any later failure: its error is the copy's.
  auto finishBulk = [&bulk, &result]() {
    const std::int16_t b = bulk.Finish();
    if (b < 0) result = b;
  };
  try {
    if (transferIds) {
      auto* table = dynamic_cast<TVuvBaseTable*>(target);
      const std::int32_t sourceNext = source->ReadNextRecordId();
      if (table && sourceNext > target->ReadNextRecordId()) result = table->SetNextRecordId(sourceNext);
    }
    const std::int32_t count = source->RecordCount();
    const std::int32_t step = std::max<std::int32_t>(count / 100, 1);
    if (result >= 0 && ProgFun) ProgFun(0, count);
    std::int32_t done = 0;
    for (std::int16_t r = result >= 0 ? from->First() : std::int16_t(-1); r == 0; r = from->Next()) {
      ++done;
      if (Filter == nullptr || Filter->Evaluate(Von, from->RecordPtrExc())) {
        std::int16_t w = to->Append();
        if (w >= 0) w = to->TransferRecordFrom(from, Vector);
        if (w < 0 && FSalvagingValues) w = SalvageRecord(source, from, to, Vector);
        if (w >= 0 && transferIds) w = target->AdjustRecordId(to->RecordPtr());
        if (w >= 0) w = to->Post();
        if (w < 0) {
          to->Cancel();
          if (!(IgnoreDuplicates && w == -engine::errNotUnique)) {
            result = w;
            break;
          }
        } else {
          ++appended;
          std::int32_t sourceId = 0, newId = 0;
          if (!relationTables.empty() && source->HasRecordId() && from->GetRecordId(sourceId) >= 0 &&
              to->GetRecordId(newId) >= 0) {
            for (const RelationPair& p : relationTables) {
              w = copyRelationRows(p.From, p.To, sourceId, newId);
              if (w < 0) break;
            }
            if (w < 0) {
              result = w;
              break;
            }
          }
          // Every 100 records the target is written when the cache is full: modified pages
          // cannot leave the cache otherwise. Written every time, pages that later records
          // fill further (the last data page, index pages under random keys) would be
          // written again and again.
          if (appended % 100 == 0 && GetPageManager()->OverLimit()) {
            w = target->Flush(0);
            if (w < 0) {
              result = w;
              break;
            }
          }
        }
      }
      if (ProgFun && done % step == 0 && ProgFun(done, count) == 1) {
        stopped = true;
        break;
      }
    }
    finishBulk();
    if (result >= 0) {
      const std::int16_t f = target->Flush(0);
      if (f < 0) result = f;
    }
    if (result >= 0 && !stopped && ProgFun) ProgFun(count, count);
  } catch (const EVuvEngine& e) {
    to->Cancel();
    result = FServices->SetLastError(e);
  } catch (...) {
    to->Cancel();
    if (bulk.Running()) bulk.Finish();
    target->EnableNotifications(true);
    target->EndWrite();
    source->EndRead();
    throw;
  }
  if (bulk.Running()) finishBulk();
  target->EnableNotifications(true);
  target->EndWrite();
  source->EndRead();
  if (result < 0) return result;
  return stopped ? 0 : appended;
}

// ---- Reopening a registered relation -------------------------------------------------------------

std::int16_t TVuvCatalog::ReopenRelation(TVuvRltnIdx RltnIdx, bool WithoutAccessor, bool Force) {
  TVuvRelation* r = GetRelation(RltnIdx);
  if (!r) return FServices->SetLastError(engine::errTableNotFound, {IntToStr(RltnIdx)});
  const TVuvRltnIdxSet before = GetCurrentRltnSet();
  std::int16_t result = r->Open(Force);
  if (result >= 0 && !WithoutAccessor) {
    DeleteDefaultAccessor(RltnIdx);
    FAccessorSet->AddAccessor(std::make_unique<TVuvAccessor>(r, kReopenAccessorTag));
  }
  if (result >= 0) result = r->Setup(Force);
  if (result >= 0) {
    for (std::int16_t c = 1; c <= r->ColumnCount() && result >= 0; ++c) {
      if (r->GetDataType(c) != ctRelation) continue;
      const TVuvRltnIdx rel = FindRltnIdx(r->CalcRelTableFileName(r->GetFieldName(c)));
      if (rel > 0 && rel != RltnIdx && !IsActiveRltnIdx(rel)) result = ReopenRelation(rel, WithoutAccessor, Force);
    }
  }
  if (result < 0) {
    CloseRegisteredSince(before);
    return result;
  }
  CheckFiles(1);
  return 0;
}

// ---- Restructuring a table ---------------------------------------------------------------------

namespace {

constexpr std::uint16_t kAlterRights = tarAppend | tarEdit | tarIndex;
constexpr std::uint16_t kAllRights = 15;

// Renames identifiers in an index text: each pair (old name, new name) at once, so that names
// that trade places (A to B, B to A) do not run into each other. Raises EVuvEngine when the
// text cannot be scanned.
String renameIdentifiers(const String& Text, const std::vector<std::pair<String, String>>& Renames) {
  // Each old name first becomes a stand-in that reads as a plain name and occurs nowhere in the
  // text or among the names, then its new name.
  auto taken = [&](const String& Name) {
    if (UpperCase(Text).find(UpperCase(Name)) != String::npos) return true;
    for (const auto& [from, to] : Renames)
      if (CollateCompareNames(from, Name) == 0 || CollateCompareNames(to, Name) == 0) return true;
    return false;
  };
  String stem = u"Atnevezett";
  while (taken(stem)) stem += u"X";
  String result = Text;
  for (std::size_t i = 0; i < Renames.size(); ++i) {
    String next;
    TTPlScanner::ReplaceIdentifier(result, Renames[i].first, next, stem + IntToStr(static_cast<int>(i)) + u"Z");
    result = next;
  }
  for (std::size_t i = 0; i < Renames.size(); ++i) {
    String next;
    TTPlScanner::ReplaceIdentifier(result, stem + IntToStr(static_cast<int>(i)) + u"Z", next, Renames[i].second);
    result = next;
  }
  return result;
}

// Renames names in a list of column names joined by ",".
String renameInList(const String& List, const std::vector<std::pair<String, String>>& Renames) {
  String result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = List.find(u',', start);
    String name = Trim(List.substr(start, comma == String::npos ? String::npos : comma - start));
    for (const auto& [from, to] : Renames)
      if (CollateCompareNames(name, from) == 0) {
        name = to;
        break;
      }
    result += (result.empty() && start == 0 ? u"" : u",") + name;
    if (comma == String::npos) break;
    start = comma + 1;
  }
  return result;
}

// The error recorded last, to be put back after the steps that undo a failure.
class SavedError {
 public:
  explicit SavedError(TVuvServices* Services) : FServices(Services), FCode(Services->LastErrorCode()) {
    if (FCode != 0) FError = Services->CreateLastErrorExc();
  }
  std::int16_t restore(std::int16_t Result) {
    if (FError) FServices->SetLastError(*FError);
    return Result;
  }

 private:
  TVuvServices* FServices;
  std::int16_t FCode;
  std::unique_ptr<EVuvEngine> FError;
};

// The last error as it stands, to be put back exactly (none when there was none) once a
// failure that is reported otherwise has been told.
class KeptLastError {
 public:
  explicit KeptLastError(TVuvServices* Services) : FServices(Services), FError(Services->CreateLastErrorExc()) {}
  void restore() {
    if (FError) FServices->SetLastError(*FError);
    else FServices->ClearLastError();
  }

 private:
  TVuvServices* FServices;
  std::unique_ptr<EVuvEngine> FError;
};

bool isLongColumn(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

void deleteFiles(TVuvServices* Services, const TStringList& Files) {
  for (int i = 0; i < Files.Count(); ++i) {
    ZazFileSystem* fs = Services->DetermineFileSystem(ExtractFilePath(Files[i]));
    if (fs && fs->FileExists(Files[i])) fs->DeleteFile(Files[i]);
  }
}

}  // namespace

void TVuvCatalog::NoteAlterLoss(TVuvAlterLoss Loss) {
  FServices->LogMessage(1, u"AlterTable", Loss.Table + u": " + Loss.Message);
  FAlterLosses.push_back(std::move(Loss));
}

std::int16_t TVuvCatalog::SalvageRecord(TVuvRelation* Source, TVuvAccessor* From, TVuvAccessor* To,
                                        const TVuvTransferVector& Vector) {
  for (std::uint16_t k = 0; k < Vector.Size && k < 1000; ++k) {
    const std::int16_t src = Vector.FieldNos[0][k], dst = Vector.FieldNos[1][k];
    TVuvTransferVector one;
    one.FieldNos[0][0] = src;
    one.FieldNos[1][0] = dst;
    one.Size = 1;
    const bool longValue = src >= 1 && src <= Source->ColumnCount() && isLongColumn(Source->GetDataType(src));
    // The error of an unreadable value is this loss's message, not the copy's last error.
    KeptLastError kept(FServices);
    FServices->ClearLastError();
    std::int16_t r = 0;
    String why;
    try {
      r = To->TransferRecordFrom(From, one);
      if (r < 0 && FServices->LastErrorCode() != 0) why = FServices->LastErrorMsg();
    } catch (const EVuvEngine& e) {
      if (!longValue) throw;
      r = -e.Code();
      why = e.Message();
    }
    if (r >= 0) continue;
    if (!longValue) return r;
    kept.restore();
    const bool wide = To->Relation()->GetDataType(dst) == ctWideMemo || To->Relation()->GetDataType(dst) == ctWideString;
    r = wide ? To->SetAsStringW(dst, String(), true) : To->SetAsStringA(dst, AnsiString(), true);
    if (r < 0) return r;
    std::int32_t id = 0;
    if (!Source->HasRecordId() || From->GetRecordId(id) < 0) id = 0;
    const String column = Source->GetFieldName(src);
    String message = id > 0 ? Format(u"record with id %d", {static_cast<std::int64_t>(id)})
                            : Format(u"record number %d", {static_cast<std::int64_t>(From->RecordNo())});
    message += Format(u": the value of \"%s\" could not be read and was left empty", {column});
    if (!why.empty()) message += u" (" + why + u")";
    NoteAlterLoss({Source->StdName(), From->RecordNo(), id, column, message});
  }
  return 0;
}

// While a restructuring's files change places, a note beside the table ("~~<name>.alt") names
// the backup the old files go to; it is removed once the backup is gone (or everything moved
// back). Its text is the backup's name in UTF-16. The opening of a table asks for it among
// the table's other names (VuvCatalog.cpp).
String alterNoteName(const String& Dir, const String& Stem) { return Dir + u"~~" + Stem + u".alt"; }

namespace {

bool writeAlterNote(ZazFileSystem* Fs, const String& Note, const String& BackupStem) {
  const std::int32_t h = Fs->CreateFile(Note);
  if (!ZazFileSystem::IsValidHandle(h)) return false;
  const auto bytes = static_cast<std::int32_t>(BackupStem.size() * sizeof(char16_t));
  const bool written = Fs->FileWrite(h, 0, BackupStem.data(), bytes) == bytes && Fs->flushFile(h);
  Fs->CloseFile(h);
  if (written) Fs->syncFolderOf(Note);
  else Fs->DeleteFile(Note);
  return written;
}

// A table's files change names one by one, its data file first: a restructuring that died
// on the way left some files of the table under the old name and some under the new one.
// Every file that goes with the data file of FromStem in Dir (memo, blob, its own index and
// full-text index files; not those of its relation tables, whose names hold a further "!")
// takes ToStem's name, unless a file of that name is there already.
void gatherTableFiles(ZazFileSystem* Fs, const String& Dir, const String& FromStem, const String& ToStem) {
  std::vector<String> tails{u".tdbm", u".mmo", u".tdbb", u".blb"};
  for (const String& name : TVuvBaseTable::OwnIndexFileNames(*Fs, Dir, FromStem))
    tails.push_back(name.substr(FromStem.size()));
  for (const String& tail : tails) {
    const String from = Dir + FromStem + tail, to = Dir + ToStem + tail;
    if (Fs->FileExists(from) && !Fs->FileExists(to) && Fs->RenameFile(from, to)) Fs->syncFolderOf(to);
  }
}

// The backup a note names; empty when there is no note or it cannot be trusted (a backup of
// this table is always "~~<name>" with at most a number after it).
String readAlterNote(ZazFileSystem* Fs, const String& Note, const String& Stem) {
  if (!Fs->FileExists(Note)) return String();
  const std::int32_t h = Fs->OpenFile(Note, fmOpenRead | fmShareDenyNone);
  if (!ZazFileSystem::IsValidHandle(h)) return String();
  const std::int64_t size = Fs->GetFileSize(h);
  String text;
  if (size > 0 && size <= 1024 && size % 2 == 0) {
    text.resize(static_cast<std::size_t>(size / 2));
    if (Fs->FileRead(h, 0, text.data(), static_cast<std::int32_t>(size)) != size) text.clear();
  }
  Fs->CloseFile(h);
  const String prefix = u"~~" + Stem;
  if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return String();
  for (std::size_t i = prefix.size(); i < text.size(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return String();
  return text;
}

}  // namespace

void TVuvCatalog::CollectIndexDefs(TVuvBaseTable* Old, const std::vector<std::pair<String, String>>& Renames,
                                   std::int16_t NewLevel, TVuvNamedDefs& IndexDefs) {
  for (TVuvIndexNo n = Old->FirstIndexNo(); n <= Old->LastIndexNo(); ++n) {
    TVuvIndexFile* f = Old->GetIndexFile(n);
    if (!f || f->Kind() != tikUser) continue;
    KeptLastError kept(FServices);
    FServices->ClearLastError();
    const bool usable = Old->CheckIndexOpen(n, false) && f->IndexDef();
    if (!usable) {
      // Its definition lives in its file alone: the new table cannot have it. Whoever
      // restructures hears of it.
      const String why = FServices->LastErrorCode() != 0 ? FServices->LastErrorMsg() : String();
      String message = Format(u"index \"%s\" could not be opened and was left out", {f->Name()});
      if (!why.empty()) message += u" (" + why + u")";
      NoteAlterLoss({Old->StdName(), 0, 0, f->Name(), message});
    }
    kept.restore();
    if (!usable) continue;
    const String spec = renameIdentifiers(Old->GetIndexSpecification(n, true, false, 1, false), Renames);
    const bool unique = f->IndexDef()->IsUnique;
    if (f->IndexDef()->IsCalculated) {
      const String source = spec.size() >= 2 ? spec.substr(1, spec.size() - 2) : String();
      IndexDefs.Add(std::make_unique<TVuvSortDef>(f->Name(), FServices->CreateCalculation(source, NewLevel), unique));
    } else {
      IndexDefs.Add(std::make_unique<TVuvSortDef>(f->Name(), spec, unique, false));
    }
  }
}

std::int16_t TVuvCatalog::AlterTable(TVuvRltnIdx RltnIdx, const String& Language,
                                     TVuvEncryptionMethod NewEncryptionMethod, const String& NewKey,
                                     std::int16_t NewLevel, std::int32_t Capacity, const TVuvColumnDefs& ColumnDefs,
                                     const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* CheckDefs,
                                     const TVuvNamedDefs* ForeignKeyDefs, const TVuvTransferVector& Transfer,
                                     const TVuvProgressFunc& ProgFun) {
  FAlterLosses.clear();
  // 1. A base table this session may restructure, room for the new table and its relation
  //    tables, and no other session on it.
  TVuvRelation* relation = GetRelation(RltnIdx);
  auto* old = dynamic_cast<TVuvBaseTable*>(relation);
  if (!old)
    return FServices->SetLastError(engine::errRestructureRightMissing,
                                   {relation ? relation->Name() : IntToStr(RltnIdx)});
  if ((old->Rights() & kAlterRights) != kAlterRights)
    return FServices->SetLastError(engine::errRestructureRightMissing, {old->Name()});
  if (RelationCount() + 2 > ::MaxRltnIdx) return FServices->SetLastError(engine::errTooManyTables);
  std::int16_t result = old->BeginExclusive();
  if (result < 0) return result;
  old->EndExclusive();
  // A temporary table would be deleted by the closings below: it is an ordinary table for the
  // while, and temporary again however the restructuring ends.
  struct KeepTemporary {
    TVuvRelation* Table;
    bool Temporary;
    ~KeepTemporary() { Table->Temporary = Temporary; }
  } keepTemporary{old, old->Temporary};
  old->Temporary = false;

  // 2., 3. What the old table was, and where the new one is built.
  if (NewLevel < 1 || NewLevel > 6) NewLevel = 6;
  const String oldFileName = old->FileName();
  const std::uint16_t oldRights = old->Rights();
  const bool isRelFile = SameText(ExtractFileExt(oldFileName), u".rel");
  const String oldKey = old->Key();
  const String newKey = NewEncryptionMethod == temNone ? NewKey : (NewKey.empty() ? oldKey : NewKey);
  const String dir = ExtractFilePath(oldFileName);
  const String stem = ExtractFileBaseName(ExtractFileName(oldFileName));
  String workPath, finalPath;
  CalcTableFilePath(dir + u"~" + stem, NewLevel, isRelFile, workPath);
  CalcTableFilePath(dir + stem, NewLevel, isRelFile, finalPath);

  // 4. Nobody but the catalog may use the table. Whatever else keeps it in use is closed if it
  //    can be; the table itself is held by a stand-in accessor meanwhile, so that closing
  //    unneeded tables never closes it.
  if (CheckRelationInUse(RltnIdx) < 0) {
    {
      TVuvAccessor pin(old, u"AlterTable");
      CloseUnneededTables(false, false);
    }
    if (CheckRelationInUse(RltnIdx) < 0)
      return FServices->SetLastError(engine::errTableStillAccessed, {old->StdName()});
  }
  DeleteDefaultAccessor(RltnIdx);
  result = TryCloseRelation(RltnIdx, true, false);
  if (result < 0) {
    AddDefaultAccessor(RltnIdx, true);
    return result;
  }

  // The old table as it was: its rights back and open again with its default accessor.
  auto reopenOld = [&](std::int16_t Result) {
    // The old table stays as it was: nothing of it was lost.
    FAlterLosses.clear();
    SavedError saved(FServices);
    if (old->Active()) old->Close();
    DeleteDefaultAccessor(RltnIdx);
    old->SetFileName(oldFileName);
    old->SetRights(oldRights);
    old->SetKey(oldKey);
    ReopenRelation(RltnIdx, false, false);
    OpenRelTables(RltnIdx);
    CheckFiles(1);
    return saved.restore(Result);
  };

  // 5. Open again with every right.
  old->SetRights(kAllRights);
  result = ReopenRelation(RltnIdx, false, true);
  if (result < 0) return reopenOld(result);

  // 6. A table left at the working path by an earlier attempt goes.
  if (ExistsTable(workPath)) {
    result = DeleteTable(workPath, newKey, rfmAll, {});
    if (result < 0 && result != -engine::errFileNotFoundOrAccessDenied) return reopenOld(result);
  }

  // 7., 8. The indexes of the old table, with renamed columns renamed in their texts, and the
  //        new columns (the record-id column's index text renamed the same way).
  std::vector<std::pair<String, String>> renames;
  for (std::uint16_t k = 0; k < Transfer.Size && k < 1000; ++k) {
    const std::int16_t from = Transfer.FieldNos[0][k], to = Transfer.FieldNos[1][k];
    if (from < 1 || from > old->ColumnCount() || to < 1 || to > ColumnDefs.Count()) continue;
    const String oldName = old->GetFieldName(from), newName = ColumnDefs[to - 1]->Name;
    if (CollateCompareNames(oldName, newName) != 0) renames.emplace_back(oldName, newName);
  }
  TVuvNamedDefs indexDefs;
  TVuvColumnDefs columns;
  try {
    CollectIndexDefs(old, renames, NewLevel, indexDefs);
    for (int c = 0; c < ColumnDefs.Count(); ++c) {
      std::unique_ptr<TVuvColumnDef> column = ColumnDefs[c]->Clone();
      if (auto* id = dynamic_cast<TVuvRecordIdColumnDef*>(column.get()); id && !id->IndexSpec().empty())
        id->SetIndexSpec(renameIdentifiers(id->IndexSpec(), renames));
      columns.Add(std::move(column));
    }
  } catch (const EVuvEngine& e) {
    return reopenOld(FServices->SetLastError(e));
  }

  // 9. The new table at the working path.
  result = CreateTable(workPath, Language, NewEncryptionMethod, newKey, NewLevel, Capacity, columns, KeyDefs, CheckDefs,
                       ForeignKeyDefs, &indexDefs, rfmList, old);
  if (result < 0) return reopenOld(result);

  // From here on a failure closes the new table (and the relation tables opened with it),
  // deletes its files and brings the old table back.
  const TVuvRltnIdxSet beforeNew = GetCurrentRltnSet();
  auto openedSinceNew = [&]() {
    std::vector<TVuvBaseTable*> tables;
    for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i)
      if (RltnIdxInSet(FLegalFiles, i) && !RltnIdxInSet(beforeNew, i))
        if (auto* t = dynamic_cast<TVuvBaseTable*>(GetRelation(i))) tables.push_back(t);
    return tables;
  };
  auto abandon = [&](std::int16_t Result) {
    SavedError saved(FServices);
    TStringList files;
    for (TVuvBaseTable* t : openedSinceNew())
      if (t->Active()) t->GetFileNames(files);
    CloseRegisteredSince(beforeNew);
    deleteFiles(FServices, files);
    return reopenOld(saved.restore(Result));
  };

  // 10. The records go over in record order.
  const TVuvRltnIdx newIdx = OpenTable(workPath, newKey, kAllRights, true, false, false);
  if (newIdx <= 0) {
    SavedError saved(FServices);
    DeleteTable(workPath, newKey, rfmAll, {});
    return reopenOld(saved.restore(newIdx < 0 ? newIdx : FServices->SetLastError(engine::errTableNotFound, {workPath})));
  }
  auto* created = dynamic_cast<TVuvBaseTable*>(GetRelation(newIdx));
  // The cipher the new files were written with; the relation takes it over with them.
  const TVuvEncryptionMethod newMethod = created ? created->EncryptionMethod() : old->EncryptionMethod();
  if (TVuvAccessor* a = GetAccessor(RltnIdx)) a->SetAccess(kNativeSortNo, false);
  bool stopped = false;
  // A value whose memo or blob chain cannot be read does not stop the copy (see AlterLosses).
  struct Salvaging {
    bool& Flag;
    ~Salvaging() { Flag = false; }
  } salvaging{FSalvagingValues = true};
  const std::int32_t copied =
      TransferRelation(RltnIdx, newIdx, Transfer, nullptr, false, [&](std::int32_t Done, std::int32_t Total) {
        const std::int16_t answer = ProgFun ? ProgFun(Done, Total) : std::int16_t(0);
        if (answer == 1) stopped = true;
        return answer;
      });
  // A copy the caller stopped is not the table: the old one stays.
  if (stopped) return abandon(FServices->SetLastError(engine::errOperationCanceled));
  if (copied < 0) return abandon(static_cast<std::int16_t>(copied));

  // 11. The full-text indexes go along over the renamed columns, with their separators only
  //     where the new level keeps them.
  if (NewLevel > 3) {
    for (std::int16_t i = 1; i <= old->FullTextIndexCount(); ++i) {
      if (!old->CheckFullTextIndexOpen(i)) continue;
      TVuvFulltextIndex* ft = old->GetFullTextIndex(i);
      result = created->CreateFullTextIndex(ft->Name(), renameInList(ft->FieldNames(), renames), ft->DictionaryName(),
                                            NewLevel == 6 ? ft->Separators() : String(), nullptr);
      if (result < 0) return abandon(result);
    }
  }
  result = created->Flush(1);
  if (result < 0) return abandon(result);

  // 12. The old files move to a backup name, the new ones into place; only then the backup
  //     goes. Any failure on the way moves everything back.
  struct Move {
    TVuvBaseTable* Table;
    String From;
  };
  std::vector<Move> moved;
  auto undoMoves = [&]() {
    SavedError saved(FServices);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) it->Table->Rename(it->From);
    moved.clear();
    saved.restore(0);
  };
  auto move = [&](TVuvBaseTable* Table, const String& To) {
    const String from = Table->FileName();
    const std::int16_t r = Table->Rename(To);
    if (r >= 0) moved.push_back({Table, from});
    return r;
  };
  // The relation tables of a table's relation columns, as registered (level 6 names them after
  // their table; below, old and new table share them and nothing moves).
  auto relationTables = [&](TVuvBaseTable* Table) {
    std::vector<std::pair<TVuvBaseTable*, String>> tables;
    for (std::int16_t c = 1; c <= Table->ColumnCount(); ++c) {
      if (Table->GetDataType(c) != ctRelation) continue;
      const String name = Table->GetFieldName(c);
      if (auto* t = dynamic_cast<TVuvBaseTable*>(FindRelation(Table->CalcRelTableFileName(name))))
        tables.emplace_back(t, name);
    }
    return tables;
  };
  std::vector<std::pair<TVuvBaseTable*, String>> newRelTables = relationTables(created);
  std::vector<std::pair<TVuvBaseTable*, String>> oldRelTables;
  for (const auto& p : relationTables(old)) {
    bool shared = false;
    for (const auto& q : newRelTables) shared = shared || q.first == p.first;
    if (!shared) oldRelTables.push_back(p);
  }
  std::erase_if(newRelTables, [&](const auto& p) {
    for (const auto& q : relationTables(old))
      if (q.first == p.first) return true;
    return false;
  });

  String backupStem = u"~~" + stem;
  for (int n = 1; ExistsTable(dir + backupStem); ++n) backupStem = u"~~" + stem + IntToStr(n);
  ZazFileSystem* noteFs = FServices->DetermineFileSystem(dir);
  const String note = alterNoteName(dir, stem);
  if (!noteFs || !writeAlterNote(noteFs, note, backupStem))
    return abandon(FServices->SetLastError(engine::errWriteFile, {note}));
  const String oldExt = ExtractFileExt(oldFileName);
  for (const auto& [table, column] : oldRelTables) {
    // Below level 6 a relation table is named after its column alone.
    const String to = table->Level() >= 6 ? TVuvRelation::CalcRelTableFileName(backupStem, column, table->Level())
                                          : u"~~" + ExtractFileName(table->FileName());
    result = move(table, dir + to);
    if (result < 0) break;
  }
  if (result >= 0) result = move(old, dir + backupStem + oldExt);
  for (std::size_t i = 0; i < newRelTables.size() && result >= 0; ++i)
    result = move(newRelTables[i].first,
                  dir + TVuvRelation::CalcRelTableFileName(stem, newRelTables[i].second, newRelTables[i].first->Level()));
  if (result >= 0) result = move(created, finalPath);
  if (result < 0) {
    undoMoves();
    noteFs->DeleteFile(note);
    return abandon(result);
  }

  // The backup's files: the old table and the relation tables that were its own.
  TStringList backup;
  old->GetFileNames(backup);
  for (const auto& p : oldRelTables) p.first->GetFileNames(backup);
  CloseRegisteredSince(beforeNew);
  old->Close();
  for (const auto& p : oldRelTables) CloseRelation(p.first->RltnIdx(), false, true);
  deleteFiles(FServices, backup);
  noteFs->DeleteFile(note);

  // 13. The relation keeps its index: it takes the new file, its old rights and the new key.
  DeleteDefaultAccessor(RltnIdx);
  old->SetFileName(finalPath);
  old->SetRights(oldRights);
  old->SetEncryptionMethod(newMethod);
  old->SetKey(newKey);
  result = ReopenRelation(RltnIdx, false, false);
  if (result >= 0) result = OpenRelTables(RltnIdx);
  CheckFiles(1);
  // A managed database lists the table's columns in its registry: the rows of the old columns
  // make way for the new ones (the table keeps its name and its place in the registry).
  if (result >= 0 && RltnIdx > 2 && FManagementLevel == tmlManaged && TableRegistryContains(old->StdName())) {
    result = RemoveFromTableRegistry(old->StdName());
    if (result >= 0) result = AddToTableRegistry(old);
  }
  return result < 0 ? result : 0;
}

bool TVuvCatalog::RecoverAlteredTable(const String& StoragePath, bool TableOpened) {
  // Opening the tables this needs would come here again.
  if (FReadOnly || FSharedReadOnly || FRecoveringAlter) return false;
  const String dir = ExtractFilePath(StoragePath);
  const String stem = ExtractFileBaseName(ExtractFileName(StoragePath));
  if (stem.empty() || stem[0] == u'~') return false;
  ZazFileSystem* fs = FServices->DetermineFileSystem(dir);
  if (!fs) return false;
  const String note = alterNoteName(dir, stem);
  const String backupStem = readAlterNote(fs, note, stem);
  if (backupStem.empty()) return false;
  // Errors of the recovery never replace the open's own result.
  struct Recovering {
    bool& Flag;
    SavedError Saved;
    ~Recovering() {
      Saved.restore(0);
      Flag = false;
    }
  } recovering{FRecoveringAlter = true, SavedError(FServices)};

  // A table's files go through Rename only when no other session has the table open (a
  // restructuring under way elsewhere keeps everything as it is). Paths without extension.
  auto openAlone = [&](const String& Path) -> TVuvBaseTable* {
    const TVuvRltnIdx idx = OpenTable(Path, String(), kAllRights, false, false, false);
    if (idx <= 0) return nullptr;
    auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx));
    const bool alone = table && !table->ReadOnly() && table->BeginExclusive() >= 0;
    if (alone) table->EndExclusive();
    if (alone) return table;
    CloseRelation(idx, false, true);
    return nullptr;
  };
  auto close = [&](TVuvBaseTable* Table) { CloseRelation(Table->RltnIdx(), false, true); };
  auto moveTable = [&](const String& From, const String& To) {
    TVuvBaseTable* table = openAlone(From);
    if (!table) return false;
    const bool moved = table->Rename(To + u".tdbt") >= 0;
    close(table);
    return moved;
  };
  auto dropTable = [&](const String& Path) {
    TVuvBaseTable* table = openAlone(Path);
    if (!table) return false;
    TStringList files;
    table->GetFileNames(files);
    close(table);
    deleteFiles(FServices, files);
    return true;
  };
  // The level-6 relation columns of a table, which name its relation tables.
  auto relationColumns = [&](const String& Path) {
    std::vector<String> columns;
    const TVuvRltnIdx open = FindRltnIdx(ExtractFileName(Path));
    const TVuvRltnIdx idx = open > 0 ? open : OpenTable(Path, String(), kAllRights, false, false, false);
    if (idx <= 0) return columns;
    TVuvRelation* table = GetRelation(idx);
    if (table->Level() >= 6)
      for (std::int16_t c = 1; c <= table->ColumnCount(); ++c)
        if (table->GetDataType(c) == ctRelation) columns.push_back(table->GetFieldName(c));
    if (open <= 0) CloseRelation(idx, false, true);
    return columns;
  };
  auto relTable = [&](const String& TableStem, const String& Column) {
    return dir + ChangeFileExt(TVuvRelation::CalcRelTableFileName(TableStem, Column, 6), u"");
  };
  // Relation tables of the old table that were moved under the backup's name come back under
  // the table's. When the old table came back (NewOnesLeave), a relation table of the new table
  // that took a place already goes back to the working name, which is the new table's;
  // otherwise a table at home stays. True when every one is home.
  auto bringRelationTablesBack = [&](const std::vector<String>& Columns, bool NewOnesLeave) {
    bool all = true;
    for (const String& column : Columns) {
      const String kept = relTable(backupStem, column);
      if (!ExistsTable(kept)) continue;
      const String home = relTable(stem, column);
      if (ExistsTable(home)) {
        if (!NewOnesLeave) continue;
        const String work = relTable(u"~" + stem, column);
        if (ExistsTable(work) || !moveTable(home, work)) {
          all = false;
          continue;
        }
      }
      all = moveTable(kept, home) && all;
    }
    return all;
  };
  // Relation tables the backup kept, once the new table stands whole with its own.
  auto dropBackupRelationTables = [&](const std::vector<String>& Columns) {
    bool all = true;
    for (const String& column : Columns) {
      const String kept = relTable(backupStem, column);
      if (ExistsTable(kept) && ExistsTable(relTable(stem, column))) all = dropTable(kept) && all;
    }
    return all;
  };

  ZazFileSystem* tableFs = nullptr;
  const bool tableThere = !FindTableFile(StoragePath, tableFs).empty();
  const bool backupThere = !FindTableFile(dir + backupStem, tableFs).empty();
  if (!backupThere) {
    // The old data file never moved, or the backup is being deleted. In the first case
    // relation tables moved before it come back (the table does not open without them); in the
    // second the new table's own stand at home and the kept ones wait to go. Once the table has
    // opened whole, what the backup left goes, then the note.
    if (!tableThere) return true;
    const std::vector<String> columns = relationColumns(dir + stem);
    if (!TableOpened) bringRelationTablesBack(columns, false);
    else if (dropBackupRelationTables(columns)) fs->DeleteFile(note);
    return true;
  }
  // The new table's data file is in place and the old one's under the backup's name: files of
  // the new table still under the working name come in before it opens.
  if (tableThere && !TableOpened) gatherTableFiles(fs, dir, u"~" + stem, stem);
  // Before the open only a missing table is mended; a table that is there is judged once it
  // has opened whole.
  if (tableThere != TableOpened) return true;
  // The old data file went to the backup's name: the old table's other files follow it
  // before the backup opens.
  if (!tableThere) gatherTableFiles(fs, dir, stem, backupStem);
  const std::vector<String> columns = relationColumns(dir + backupStem);
  TVuvBaseTable* backup = openAlone(dir + backupStem);
  if (!backup) return true;
  if (!tableThere) {
    // The old files come back under the table's name, and its relation tables with them.
    const bool renamed = backup->Rename(dir + stem) >= 0;
    close(backup);
    if (renamed && bringRelationTablesBack(columns, true)) fs->DeleteFile(note);
  } else {
    // The table stands whole under its name: the old files it replaced go.
    TStringList files;
    backup->GetFileNames(files);
    close(backup);
    deleteFiles(FServices, files);
    if (dropBackupRelationTables(columns)) fs->DeleteFile(note);
  }
  return true;
}
