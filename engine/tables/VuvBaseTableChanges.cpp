// The base table's record changes (append, replace, delete with their keys, checks, memo and
// blob values, index upkeep and record moves), auto numbers and record initialisation, and
// its transactions (undo and commit over the redo log), checks and repair.
//
// A change either completes or leaves the table as it was: every step that has touched a
// file registers the step that reverses it, and a failure runs those in reverse order. Memo
// and blob chains a change replaces or removes are freed only after everything else has
// succeeded, so a failed change never loses a value.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvBulkDelete.h"
#include "engine/tables/VuvBulkFill.h"
#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool isChainType(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

}  // namespace

// The reversing steps of a change in progress, run last first when the change fails. The
// steps of the common kinds (index items, record images) are kept as plain entries whose bytes
// lie in one buffer; any other step is a call. Everything lives in the table's scratch set of
// this nesting level, reused from change to change.
class TVuvBaseTable::ChangeSteps {
  using Kind = ChangeScratch::Kind;

 public:
  explicit ChangeSteps(TVuvBaseTable& Table) : FTable(Table) {
    if (Table.FChangeScratch.size() <= Table.FChangeDepth) Table.FChangeScratch.push_back(std::make_unique<ChangeScratch>());
    FScratch = Table.FChangeScratch[Table.FChangeDepth++].get();
    clear();
  }
  ChangeSteps(const ChangeSteps&) = delete;
  ChangeSteps& operator=(const ChangeSteps&) = delete;
  ~ChangeSteps() {
    Undo();
    --FTable.FChangeDepth;
  }
  void Add(std::function<void()> Step) {
    FScratch->Calls.push_back(std::move(Step));
    push(Kind::Call, nullptr, static_cast<std::int32_t>(FScratch->Calls.size() - 1), 0, 0, 0, 0);
  }
  // Undone by removing the item again.
  void AddedItem(TVuvIndexFile* File, const TVuvLongIndexInfo* Item, std::int32_t Size) {
    push(Kind::AddItem, File, 0, keep(Item, static_cast<std::size_t>(Size)), static_cast<std::uint32_t>(Size), 0, 0);
  }
  // Keeps an item's bytes for a step still to be added; where they lie.
  std::uint32_t KeepItem(const TVuvLongIndexInfo* Item, std::int32_t Size) { return keep(Item, static_cast<std::size_t>(Size)); }
  // The item kept at Kept was removed: undone by adding it again.
  void RemovedItem(TVuvIndexFile* File, std::uint32_t Kept, std::int32_t Size) {
    push(Kind::RemoveItem, File, 0, Kept, static_cast<std::uint32_t>(Size), 0, 0);
  }
  // The item From was rewritten as To where it lies: undone by rewriting it back.
  void ReplacedItem(TVuvIndexFile* File, const TVuvLongIndexInfo* From, std::int32_t FromSize,
                    const TVuvLongIndexInfo* To, std::int32_t ToSize) {
    const std::uint32_t from = keep(From, static_cast<std::size_t>(FromSize));
    const std::uint32_t to = keep(To, static_cast<std::size_t>(ToSize));
    push(Kind::ReplaceItem, File, 0, from, static_cast<std::uint32_t>(FromSize), to, static_cast<std::uint32_t>(ToSize));
  }
  // Record No held Image before it was overwritten: undone by writing Image back.
  void OverwroteRecord(std::int32_t No, const std::uint8_t* Image, std::size_t Size) {
    push(Kind::WriteRecord, nullptr, No, keep(Image, Size), static_cast<std::uint32_t>(Size), 0, 0);
  }
  // A record Image was deleted: undone by inserting it again.
  void DeletedRecord(const std::uint8_t* Image, std::size_t Size) {
    push(Kind::InsertRecord, nullptr, 0, keep(Image, Size), static_cast<std::uint32_t>(Size), 0, 0);
  }
  // Record No was inserted: undone by deleting it.
  void InsertedRecord(std::int32_t No) { push(Kind::DeleteRecord, nullptr, No, 0, 0, 0, 0); }

  // Reverses the steps done. A reversing step that fails is passed over, so the others still run.
  void Undo() noexcept {
    auto& steps = FScratch->Steps;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      try {
        run(*it);
      } catch (...) {
      }
    }
    clear();
  }
  // The change succeeded: nothing is to be reversed.
  void Keep() { clear(); }

  // A record buffer of Size bytes for the record as stored (Which 0) or another one (1).
  std::uint8_t* Record(int Which, std::size_t Size) {
    std::vector<std::uint8_t>& v = Which == 0 ? FScratch->Stored : FScratch->Last;
    if (v.size() < Size) v.resize(Size);
    return v.data();
  }
  // A zeroed index item buffer for File (Which 0 to 2: the change's three item buffers).
  PVuvLongIndexInfo Item(int Which, const TVuvIndexFile* File) {
    std::vector<std::uint8_t>& v = FScratch->Items[static_cast<std::size_t>(Which)];
    const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(File->IndSize(), 4));
    if (v.size() < n) v.resize(n);
    std::memset(v.data(), 0, n);
    return reinterpret_cast<PVuvLongIndexInfo>(v.data());
  }

 private:
  void clear() {
    FScratch->Steps.clear();
    FBytesUsed = 0;
    FScratch->Calls.clear();
  }
  void push(Kind What, TVuvIndexFile* File, std::int32_t No, std::uint32_t Offset, std::uint32_t Size,
            std::uint32_t Offset2, std::uint32_t Size2) {
    FScratch->Steps.push_back({What, File, No, Offset, Size, Offset2, Size2});
  }
  // Copies Size bytes into the step bytes at an offset aligned for an index item. The buffer
  // keeps the largest size a change of this level needed; FBytesUsed of it are this change's,
  // so that a change as large as an earlier one copies its bytes without growing (and zeroing)
  // the buffer first.
  std::uint32_t keep(const void* Data, std::size_t Size) {
    auto& bytes = FScratch->Bytes;
    const std::size_t at = (FBytesUsed + 7) & ~static_cast<std::size_t>(7);
    if (bytes.size() < at + Size) bytes.resize(at + Size);
    FBytesUsed = at + Size;
    if (Size > 0) std::memcpy(bytes.data() + at, Data, Size);
    return static_cast<std::uint32_t>(at);
  }
  std::uint8_t* at(std::uint32_t Offset) { return FScratch->Bytes.data() + Offset; }
  void run(const ChangeScratch::Step& S) {
    switch (S.What) {
      case Kind::Call: FScratch->Calls[static_cast<std::size_t>(S.No)](); break;
      case Kind::AddItem: S.File->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(at(S.Offset))); break;
      case Kind::RemoveItem:
        S.File->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(at(S.Offset)), static_cast<std::int32_t>(S.Size));
        break;
      case Kind::ReplaceItem: {
        const auto* back = reinterpret_cast<const TVuvLongIndexInfo*>(at(S.Offset));
        auto* now = reinterpret_cast<PVuvLongIndexInfo>(at(S.Offset2));
        if (S.File->ReplaceItem(now, back, static_cast<std::int32_t>(S.Size)) == 0) break;
        if (S.File->Loesche_Index(now) >= 0) S.File->Add_Index(back, static_cast<std::int32_t>(S.Size));
        break;
      }
      case Kind::WriteRecord: FTable.FDataFile->WriteRecord(S.No, at(S.Offset)); break;
      case Kind::InsertRecord: FTable.FDataFile->InsertRecord(at(S.Offset)); break;
      case Kind::DeleteRecord: FTable.FDataFile->DeleteRecord(S.No); break;
    }
  }

  TVuvBaseTable& FTable;
  ChangeScratch* FScratch = nullptr;
  std::size_t FBytesUsed = 0;
};

// Ends the upgrade and write locks that a change took, also when it fails. A change made
// inside an operation under this session's write lock (a statement, a batch under one lock)
// takes none: there they would only be counted up and down again.
class TVuvBaseTable::HeldLocks {
 public:
  explicit HeldLocks(TVuvBaseTable& Table) : FTable(Table) {}
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  ~HeldLocks() {
    if (FNested) {
      if (FWrite) FTable.EndNestedChange();
      return;
    }
    if (FWrite) FTable.EndWrite();
    if (FUpgrade) FTable.EndUpgrade();
  }
  std::int16_t Upgrade() {
    if (FTable.NestedInWrite()) {
      FNested = FUpgrade = true;
      return 0;
    }
    const std::int16_t r = FTable.WaitUpgradeForWrite();
    FUpgrade = r >= 0;
    return r;
  }
  std::int16_t Write() {
    if (FNested) {
      FWrite = true;
      return 0;
    }
    const std::int16_t r = FTable.WaitWrite();
    FWrite = r >= 0;
    return r;
  }

 private:
  TVuvBaseTable& FTable;
  bool FNested = false;
  bool FUpgrade = false;
  bool FWrite = false;
};

std::int16_t TVuvBaseTable::RecordError(const Exception& E) {
  if (const auto* engine = dynamic_cast<const EVuvEngine*>(&E)) return FServices->SetLastError(*engine);
  // A page-cache failure: the table's files could not be read or written.
  return SetLastError(engine::errWriteFile, {FStdName});
}

bool TVuvBaseTable::Logging() const {
  return FRedoLog && FServices->IsolationLevel() != tilNone && !Temporary;
}

bool TVuvBaseTable::RecordExists(std::int32_t RecNo) {
  if (!FDataFile || RecNo < 1) return false;
  // A heap file (the usual kind, asked before every change and move of an accessor) holds its
  // records at 1 to its count: asked without going through the data file's virtual calls.
  TVuvDataFile* file = FDataFile.get();
  if (typeid(*file) == typeid(TVuvHeapDataFile))
    return RecNo <= static_cast<TVuvHeapDataFile*>(file)->TVuvHeapDataFile::RecordCount();
  if (!file->CanDelete()) return RecNo <= file->RecordCount();
  return FindRecordNo(RecNo) == RecNo;
}

std::int32_t TVuvBaseTable::FindRecordNo(std::int32_t RecNo) {
  if (!FDataFile) return 0;
  if (RecNo < 1) RecNo = 1;
  // A tree file's numbers are ids: the search answers the next stored one for a missing id.
  // Between operations the search holds the locking, as every read of the data file does.
  if (auto* tree = dynamic_cast<TVuvBPlusDataFile*>(FDataFile.get())) {
    LockingBetweenOperations locking(*this);
    return tree->FindRecordNo(RecNo);
  }
  return RecNo <= FDataFile->RecordCount() ? RecNo : 0;
}

std::int32_t TVuvBaseTable::NumberForAppend(std::uint8_t* RecBuffer) {
  if (!FDataFile->CanDelete()) return FDataFile->RecordCount() + 1;
  // A tree data file keeps its records under their record ids: a record without one gets
  // the next, and an id given from outside keeps the counter ahead of it.
  std::int32_t id = 0;
  std::memcpy(&id, RecBuffer, 4);
  if (id <= 0) {
    id = FDataFile->ObtainNewRecordId();
    std::memcpy(RecBuffer, &id, 4);
  } else if (id >= FDataFile->ReadNextRecordId()) {
    FDataFile->SetNextRecordId(id + 1);
  }
  return id;
}

// ---- Tests shared by append and replace ----------------------------------------------------

std::int32_t TVuvBaseTable::IndexItemOf(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo,
                                        PVuvLongIndexInfo Item) {
  const TVuvSortDef* def = File->IndexDef();
  const std::int32_t n = CalcIndexInfo(RecBuffer, def, RecNo, Item);
  if (n < 0) return n;
  return def->IsVarSize ? n + 4 : def->Size();
}

std::int16_t TVuvBaseTable::TestUniqueKeys(const std::uint8_t* RecBuffer, std::int32_t N, std::int32_t Own,
                                            ChangeSteps& Steps) {
  // A bulk fill checks its unique keys once the indexes are built.
  if (TVuvBulkFill::Filling(*this)) return 0;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f) continue;
    if (!CheckIndexOpen(i, true)) return SetLastError(engine::errIndexCorrupt, {f->Name()});
    if (!f->MustBeUnique()) continue;
    const PVuvLongIndexInfo item = Steps.Item(0, f);
    const PVuvLongIndexInfo found = Steps.Item(1, f);
    if (IndexItemOf(f, RecBuffer, N, item) < 0) return static_cast<std::int16_t>(-kNonCriticalError);
    CopyIndexInfo(found, item, f->IndSize());
    found->DateiVerweis = 0;
    const std::int16_t r = f->Suche_Index(found);
    // A tree that never held an item answers -1: no key there equals this one. In a tree
    // with items, -1 is a search that failed, and the key cannot be shown to be unique.
    if (r == -1 && f->ItemCount() == 0) continue;
    if (r == -1) return SetLastError(engine::errIndexCorrupt, {f->Name()});
    if (r < 0) return r;
    if (r == 0 && IsSameIndexKey(item, found, f->IndexDef()) && found->DateiVerweis != N &&
        found->DateiVerweis != Own)
      return SetLastError(engine::errNotUnique, {GetIndexSpecification(i, true, false, 0, false)});
  }
  return 0;
}

std::int16_t TVuvBaseTable::TestRecord(const std::uint8_t* RecBuffer, std::int32_t N, std::int32_t Own,
                                        ChangeSteps& Steps) {
  std::int16_t r = TestUniqueKeys(RecBuffer, N, Own, Steps);
  if (r < 0) return r;
  for (int i = 0; i < ConstraintCount(); ++i) {
    TVuvCondition* condition = GetConstraint(i)->Condition();
    if (!condition) continue;
    condition->Prepare(MakeRltnIdxSet(FRltnIdx), FRltnIdx, 0);
    if (!condition->Evaluate(FRltnIdx, RecBuffer)) return SetLastError(engine::errConstraintViolated, {condition->Source()});
  }
  if (FOnCheckReferentialIntegrity)
    for (int i = 0; i < IntegrityRuleCount(); ++i) {
      r = FOnCheckReferentialIntegrity(this, GetIntegrityRule(i), RecBuffer);
      if (r < 0) return r;
    }
  return 0;
}

// ---- Index upkeep ------------------------------------------------------------------------

std::int16_t TVuvBaseTable::AddIndexItem(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo,
                                         ChangeSteps& Steps) {
  const PVuvLongIndexInfo item = Steps.Item(2, File);
  const std::int32_t size = IndexItemOf(File, RecBuffer, RecNo, item);
  if (size < 0) return static_cast<std::int16_t>(size);
  bool added = false;
  try {
    // An item equal to a stored one is not stored again: that is no item of this record
    // (and removing it again would take the other record's item away).
    // A stored count that cannot go up by one is damaged (or the index full): nothing is added.
    const std::int32_t count = File->ItemCount();
    added = count >= 0 && count < INT32_MAX && File->Add_Index(item, size) >= 0 && File->ItemCount() == count + 1;
  } catch (const EVuvEngine&) {
  }
  if (!added) return SetLastError(engine::errIndexInsert, {File->Name()});
  Steps.AddedItem(File, item, size);
  return 0;
}

std::int16_t TVuvBaseTable::RemoveIndexItem(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo,
                                            ChangeSteps& Steps) {
  const PVuvLongIndexInfo item = Steps.Item(2, File);
  const std::int32_t size = IndexItemOf(File, RecBuffer, RecNo, item);
  if (size < 0) return static_cast<std::int16_t>(size);
  // The item as computed, kept before the removal works on it.
  const std::uint32_t kept = Steps.KeepItem(item, size);
  bool removed = false;
  try {
    // Only an item that was there counts as removed: a record whose item the index lacks (a
    // record or an index damaged) must not leave the new item beside a stale one.
    // A stored count below one cannot include the record's item: the index is damaged and
    // keeps its items.
    const std::int32_t count = File->ItemCount();
    removed = count > 0 && File->Loesche_Index(item) >= 0 && File->ItemCount() == count - 1;
  } catch (const EVuvEngine&) {
  }
  if (!removed) return SetLastError(engine::errIndexDelete, {File->Name()});
  Steps.RemovedItem(File, kept, size);
  return 0;
}

std::int16_t TVuvBaseTable::AddRecordToIndexes(const std::uint8_t* RecBuffer, std::int32_t RecNo, ChangeSteps& Steps) {
  // A bulk fill, and the rollback of a log that may be ahead of the file, build the indexes
  // from all records at their end.
  if (FIndexesAfterUndo || TVuvBulkFill::Filling(*this)) return 0;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f || !CheckIndexOpen(i, true)) continue;
    const std::int16_t r = AddIndexItem(f, RecBuffer, RecNo, Steps);
    if (r < 0) return r;
  }
  return 0;
}

std::int16_t TVuvBaseTable::RemoveRecordFromIndexes(const std::uint8_t* RecBuffer, std::int32_t RecNo,
                                                    ChangeSteps& Steps) {
  if (FIndexesAfterUndo) return 0;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f || !CheckIndexOpen(i, true)) continue;
    const std::int16_t r = RemoveIndexItem(f, RecBuffer, RecNo, Steps);
    if (r < 0) return r;
  }
  return 0;
}

namespace {
// The item of a record moved as it is (the same image under another number): an item built
// from a record's columns takes the record number only as its reference, so it is the old
// item with the new number. Item and Moved are item scratches of at least Size bytes (and
// four); answers ItemSize.
std::int32_t renumberedItem(const TVuvLongIndexInfo* Item, PVuvLongIndexInfo Moved, std::int32_t Size,
                            std::int32_t NewNo, std::int32_t ItemSize) {
  std::memcpy(Moved, Item, static_cast<std::size_t>(std::max<std::int32_t>(Size, 4)));
  Moved->DateiVerweis = NewNo;
  return ItemSize;
}
}  // namespace

std::int16_t TVuvBaseTable::MoveRecordInIndexes(const std::uint8_t* OldRec, std::int32_t OldNo,
                                                const std::uint8_t* NewRec, std::int32_t NewNo, ChangeSteps& Steps) {
  if (FIndexesAfterUndo) return 0;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f || !CheckIndexOpen(i, true)) continue;
    const PVuvLongIndexInfo a = Steps.Item(0, f);
    const PVuvLongIndexInfo b = Steps.Item(1, f);
    const std::int32_t oldSize = IndexItemOf(f, OldRec, OldNo, a);
    const std::int32_t newSize = OldRec == NewRec && oldSize >= 0 && !f->IndexDef()->IsCalculated
                                     ? renumberedItem(a, b, f->IndSize(), NewNo, oldSize)
                                     : IndexItemOf(f, NewRec, NewNo, b);
    if (OldNo == NewNo) {
      if (oldSize < 0 || newSize < 0) return static_cast<std::int16_t>(-kNonCriticalError);
      // Only a changed key needs new items.
      bool unique = true;
      if (!IndexLess(a, b, f->IndexDef(), 0, unique) && !IndexLess(b, a, f->IndexDef(), 0, unique))
        continue;
    }
    // An item that keeps its place (a record moved to another number between neighbours of
    // other records) is rewritten where it lies; otherwise it is deleted and added.
    if (oldSize > 0 && oldSize == newSize) {
      const std::int16_t r = f->ReplaceItem(a, b, newSize);
      if (r < 0) return SetLastError(engine::errIndexDelete, {f->Name()});
      if (r == 0) {
        Steps.ReplacedItem(f, a, oldSize, b, newSize);
        continue;
      }
    }
    std::int16_t r = RemoveIndexItem(f, OldRec, OldNo, Steps);
    if (r >= 0) r = AddIndexItem(f, NewRec, NewNo, Steps);
    if (r < 0) return r;
  }
  return 0;
}

// ---- Memo and blob values ------------------------------------------------------------------

std::int32_t TVuvBaseTable::WriteChain(std::int16_t FieldNo, std::int32_t BlockIdx, const TVuvBlobData& Value) {
  const std::int16_t type = GetDataType(FieldNo);
  if (type == ctMemo) {
    if (!FMemo) return SetLastError(engine::errCannotOpenMemoFile, {TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo")});
    return FMemo->WriteString(BlockIdx, Value.AnsiData);
  }
  if (!FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {TableFileName(FLevel >= 6 ? u".tdbb" : u".blb")});
  if (type == ctWideMemo)
    return FBlob->WriteData(BlockIdx, Value.WideData.data(), static_cast<std::int32_t>(Value.WideData.size() * 2));
  return FBlob->WriteString(BlockIdx, Value.AnsiData);
}

void TVuvBaseTable::FreeChain(std::int16_t FieldNo, std::int32_t BlockIdx) {
  if (BlockIdx <= 0) return;
  try {
    if (GetDataType(FieldNo) == ctMemo) {
      if (FMemo) FMemo->WriteString(BlockIdx, AnsiString());
    } else if (FBlob) {
      FBlob->WriteString(BlockIdx, AnsiString());
    }
  } catch (const Exception&) {
    // The value stays unreachable in its file; the table check reports such blocks.
  }
}

std::int16_t TVuvBaseTable::WriteChains(std::uint8_t* RecBuffer, const TVuvBlobDataList& Blobs, ChangeSteps& Steps,
                                        std::vector<std::pair<std::int16_t, std::int32_t>>* OldChains) {
  for (const TVuvBlobData& entry : Blobs) {
    if (entry.FieldNo <= 0 || entry.FieldNo > ColumnCount()) continue;
    const auto fieldNo = static_cast<std::int16_t>(entry.FieldNo);
    if (!isChainType(GetDataType(fieldNo))) continue;
    std::int32_t old = 0;
    GetBlockIdx(RecBuffer, fieldNo, old);
    const std::int32_t idx = WriteChain(fieldNo, 0, entry);
    if (idx < 0) {
      // The file's own error (recorded by a missing file already) names the table.
      if (idx != -31 && idx != -111) return SetLastError(static_cast<std::int16_t>(-idx), {FStdName});
      return static_cast<std::int16_t>(idx);
    }
    SetBlockIdx(RecBuffer, fieldNo, idx);
    Steps.Add([this, RecBuffer, fieldNo, old, idx]() {
      FreeChain(fieldNo, idx);
      SetBlockIdx(RecBuffer, fieldNo, old);
    });
    if (OldChains && old > 0) OldChains->emplace_back(fieldNo, old);
  }
  return 0;
}

std::int16_t TVuvBaseTable::ChainReadFailed(std::int16_t Result, bool Memo) {
  if (Result == -engine::errReadFile)
    return SetLastError(engine::errReadFile, {TableFileName(Memo ? (FLevel >= 6 ? u".tdbm" : u".mmo")
                                                                 : (FLevel >= 6 ? u".tdbb" : u".blb"))});
  return SetLastError(static_cast<std::int16_t>(-Result), {FStdName});
}

std::int16_t TVuvBaseTable::ReadChains(const std::uint8_t* RecBuffer, const TVuvBlobDataList* Only,
                                       TVuvBlobDataList& Values) {
  Values.clear();
  for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
    const std::int16_t type = GetDataType(f);
    if (!isChainType(type)) continue;
    if (Only) {
      bool listed = false;
      for (const TVuvBlobData& e : *Only) listed = listed || e.FieldNo == f;
      if (!listed) continue;
    }
    std::int32_t idx = 0;
    GetBlockIdx(RecBuffer, f, idx);
    TVuvBlobData value;
    value.FieldNo = f;
    if (idx > 0) {
      AnsiString bytes;
      std::int16_t r = 0;
      if (type == ctMemo && !FMemo) return SetLastError(engine::errCannotOpenMemoFile, {FStdName});
      if (type != ctMemo && !FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {FStdName});
      r = type == ctMemo ? FMemo->ReadString(idx, bytes) : FBlob->ReadString(idx, bytes);
      if (r < 0) return ChainReadFailed(r, type == ctMemo);
      if (type == ctWideMemo)
        value.WideData.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
      else
        value.AnsiData = std::move(bytes);
    }
    Values.push_back(std::move(value));
  }
  return 0;
}

std::int16_t TVuvBaseTable::WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  if (!FMemo) return SetLastError(engine::errCannotOpenMemoFile, {TableFileName(FLevel >= 6 ? u".tdbm" : u".mmo")});
  const std::int32_t r = FMemo->WriteString(idx, MemoStr);
  if (r < 0) return SetLastError(static_cast<std::int16_t>(-r), {FStdName});
  SetBlockIdx(ARecordPtr, FieldNo, r);
  return 0;
}

std::int16_t TVuvBaseTable::WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  if (!FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {TableFileName(FLevel >= 6 ? u".tdbb" : u".blb")});
  const std::int32_t r = FBlob->WriteString(idx, BlobData);
  if (r < 0) return SetLastError(static_cast<std::int16_t>(-r), {FStdName});
  SetBlockIdx(ARecordPtr, FieldNo, r);
  return 0;
}

std::int16_t TVuvBaseTable::WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) {
  std::int32_t idx = 0;
  GetBlockIdx(ARecordPtr, FieldNo, idx);
  if (!FBlob) return SetLastError(engine::errCannotOpenBlobStorage, {TableFileName(FLevel >= 6 ? u".tdbb" : u".blb")});
  const std::int32_t r = FBlob->WriteData(idx, BlobData.data(), static_cast<std::int32_t>(BlobData.size() * 2));
  if (r < 0) return SetLastError(static_cast<std::int16_t>(-r), {FStdName});
  SetBlockIdx(ARecordPtr, FieldNo, r);
  return 0;
}

// ---- Appending, replacing, deleting ----------------------------------------------------------

std::int32_t TVuvBaseTable::AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) {
  if (!Active()) return SetLastError(engine::errReadFile, {FFileName});
  HeldLocks locks(*this);
  std::int16_t r = locks.Upgrade();
  if (r < 0) return r;
  ChangeSteps steps(*this);
  try {
    if (!FDataFile->CanAppend()) return SetLastError(engine::errCapacityReached, {FullName()});
    // The record's id as the caller gave it, restored when the append fails. Only a tree data
    // file keeps ids in its records' first four bytes; a heap record may be shorter than that.
    const bool keepsIds = FDataFile->CanDelete();
    std::uint8_t id[4] = {};
    if (keepsIds) std::memcpy(id, RecBuffer, 4);
    r = locks.Write();
    if (r < 0) return r;
    const bool fullText = HasFullTextIndexes();
    if (fullText) {
      r = OpenFullTextIndexes();
      if (r < 0) return r;
    }
    const std::int32_t n = NumberForAppend(RecBuffer);
    if (keepsIds) steps.Add([RecBuffer, id]() { std::memcpy(RecBuffer, id, 4); });
    if (!FRollingBack) {
      r = TestRecord(RecBuffer, n, n, steps);
      if (r < 0) return r;
    }
    r = WriteChains(RecBuffer, Blobs, steps, nullptr);
    if (r < 0) return r;
    r = AddRecordToIndexes(RecBuffer, n, steps);
    if (r < 0) return r;
    const std::int32_t no = FDataFile->InsertRecord(RecBuffer);
    if (no < 0) return no;
    if (no != n) return SetLastError(engine::errUnknown, {FFileName});
    steps.InsertedRecord(no);
    if (fullText) {
      TVuvBlobDataList texts;
      CollectFullTextTexts(RecBuffer, Blobs, texts);
      for (auto& ft : FFullTextIndexes)
        if (ft && ft->IsOpen()) ft->InsertStrings(texts, no);
      steps.Add([this, texts, no]() {
        DropFullTextChanges();
        for (auto& ft : FFullTextIndexes)
          if (ft && ft->IsOpen()) ft->RemoveStrings(texts, no);
        ApplyFullTextChanges();
      });
      r = ApplyFullTextChanges();
      if (r < 0) return r;
    }
    if (Logging()) FRedoLog->LogInsert(no);
    steps.Keep();
    NotifyRelationChanged();
    return no;
  } catch (const Exception& e) {
    steps.Undo();
    return RecordError(e);
  }
}

std::int16_t TVuvBaseTable::ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer,
                                          TVuvBlobDataList& Blobs, std::int32_t RecNo, bool OrigIsStored) {
  if (!Active()) return SetLastError(engine::errReadFile, {FFileName});
  if ((FRights & tarEdit) == 0) return SetLastError(engine::errWritePermissionMissing, {FullName()});
  HeldLocks locks(*this);
  std::int16_t r = locks.Upgrade();
  if (r < 0) return r;
  ChangeSteps steps(*this);
  try {
    const auto size = static_cast<std::size_t>(RecordSize());
    std::uint8_t* const stored = steps.Record(0, size);
    // A caller that holds the record as stored hands it down (a change of the record since
    // would have reached this table's listeners, which only works while they hear of it).
    if (OrigIsStored && OrigRecBuffer != nullptr && NotificationsEnabled() && RecNo >= 1) {
      std::memcpy(stored, OrigRecBuffer, size);
    } else if (RecNo < 1 || FDataFile->ReadRecord(RecNo, stored) != 0) {
      return SetLastError(engine::errRecordNotFound);
    }
    // A tree data file files the record under its id, which the new image may change.
    std::int32_t newNo = RecNo;
    if (FDataFile->CanDelete()) {
      std::memcpy(&newNo, RecBuffer, 4);
      if (newNo != RecNo && (newNo <= 0 || RecordExists(newNo)))
        return SetLastError(engine::errNotUnique, {FFileName});
    }
    if (!FRollingBack) {
      r = TestRecord(RecBuffer, newNo, RecNo, steps);
      if (r < 0) return r;
      if (FOnExecuteUpdateIntegrityRules) {
        r = FOnExecuteUpdateIntegrityRules(this, RecBuffer, OrigRecBuffer, true);
        if (r < 0) return r;
      }
    }
    TVuvBlobDataList oldValues;
    if (Logging() || (FServices->IsolationLevel() != tilNone && !FRollingBack)) {
      r = ReadChains(stored, &Blobs, oldValues);
      if (r < 0) return r;
    }
    r = locks.Write();
    if (r < 0) return r;
    // The texts the record gave its full-text indexes before the change: its string columns
    // and the previous values of the memo, blob and wide-memo columns that Blobs changes.
    const bool fullText = HasFullTextIndexes();
    TVuvBlobDataList oldTexts;
    if (fullText) {
      r = OpenFullTextIndexes();
      if (r < 0) return r;
      TVuvBlobDataList oldChainValues;
      r = ReadChains(stored, &Blobs, oldChainValues);
      if (r < 0) return r;
      CollectFullTextTexts(stored, oldChainValues, oldTexts);
    }
    std::vector<std::pair<std::int16_t, std::int32_t>> oldChains;
    r = WriteChains(RecBuffer, Blobs, steps, &oldChains);
    if (r < 0) return r;
    r = MoveRecordInIndexes(stored, RecNo, RecBuffer, newNo, steps);
    if (r < 0) return r;
    r = FDataFile->WriteRecord(RecNo, RecBuffer);
    if (r < 0) return r;
    steps.OverwroteRecord(newNo, stored, size);
    if (fullText) {
      TVuvBlobDataList newTexts;
      CollectFullTextTexts(RecBuffer, Blobs, newTexts);
      auto change = [this](const TVuvBlobDataList& From, std::int32_t FromNo, const TVuvBlobDataList& To,
                           std::int32_t ToNo) {
        for (auto& ft : FFullTextIndexes) {
          if (!ft || !ft->IsOpen()) continue;
          if (FromNo == ToNo) {
            ft->UpdateStrings(From, To, ToNo);
          } else {
            ft->RemoveStrings(From, FromNo);
            ft->InsertStrings(To, ToNo);
          }
        }
      };
      change(oldTexts, RecNo, newTexts, newNo);
      steps.Add([this, change, oldTexts, newTexts, RecNo, newNo]() {
        DropFullTextChanges();
        change(newTexts, newNo, oldTexts, RecNo);
        ApplyFullTextChanges();
      });
      r = ApplyFullTextChanges();
      if (r < 0) return r;
    }
    if (Logging()) FRedoLog->LogUpdate(RecNo, stored, oldValues);
    steps.Keep();
    for (const auto& [fieldNo, idx] : oldChains) FreeChain(fieldNo, idx);
    NotifyRecordChanged(RecNo);
    if (!FRollingBack && FOnExecuteUpdateIntegrityRules) {
      r = FOnExecuteUpdateIntegrityRules(this, RecBuffer, OrigRecBuffer, false);
      if (r < 0) return r;
    }
    return 0;
  } catch (const Exception& e) {
    steps.Undo();
    return RecordError(e);
  }
}

std::int16_t TVuvBaseTable::DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) {
  return deleteRecord(RecBuffer, RecNo, false);
}

std::int16_t TVuvBaseTable::DeleteStoredRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) {
  return deleteRecord(RecBuffer, RecNo, true);
}

std::int16_t TVuvBaseTable::deleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo, bool IsStored) {
  if (!Active()) return SetLastError(engine::errReadFile, {FFileName});
  HeldLocks locks(*this);
  std::int16_t r = locks.Upgrade();
  if (r < 0) return r;
  ChangeSteps steps(*this);
  std::int32_t moved = 0;
  std::int16_t result = 0;
  try {
    const auto size = static_cast<std::size_t>(RecordSize());
    std::uint8_t* const stored = steps.Record(0, size);
    if (RecNo < 1 || !RecordExists(RecNo)) return SetLastError(engine::errRecordNotFound);
    if (IsStored)
      std::memcpy(stored, RecBuffer, size);
    else if (FDataFile->ReadRecord(RecNo, stored) != 0)
      return SetLastError(engine::errRecordNotFound);
    // Nobody may be editing the record (its edit lock is not taken: nothing is written).
    r = TestEdit(RecNo, nullptr);
    if (r < 0) return r;
    if (!FRollingBack && FOnExecuteDeleteIntegrityRules) {
      r = FOnExecuteDeleteIntegrityRules(this, nullptr, RecBuffer, true);
      if (r < 0) return r;
    }
    TVuvBlobDataList oldValues;
    if (Logging() || (FServices->IsolationLevel() != tilNone && !FRollingBack)) {
      r = ReadChains(stored, nullptr, oldValues);
      if (r < 0) return r;
    }
    r = locks.Write();
    if (r < 0) return r;
    const bool fullText = HasFullTextIndexes();
    TVuvBlobDataList deletedTexts, movedTexts;
    if (fullText) {
      r = OpenFullTextIndexes();
      if (r < 0) return r;
      TVuvBlobDataList chains;
      r = ReadFullTextChains(stored, chains);
      if (r < 0) return r;
      CollectFullTextTexts(stored, chains, deletedTexts);
    }
    // Index items and the data file first; the record's chains are freed last, when nothing
    // can fail any more. A batch of deletes changes the index items at its end.
    TVuvBulkDelete* const batch = TVuvBulkDelete::Of(*this);
    if (!batch) {
      r = RemoveRecordFromIndexes(stored, RecNo, steps);
      if (r < 0) return r;
    }
    std::uint8_t* lastRecord = nullptr;
    if (FDataFile->CanDelete()) {
      r = FDataFile->DeleteRecord(RecNo);
      if (r < 0) return r;
      steps.DeletedRecord(stored, size);
    } else {
      // A heap keeps its records at 1..count: the last record fills the gap.
      const std::int32_t last = FDataFile->RecordCount();
      if (RecNo < last) {
        lastRecord = steps.Record(1, size);
        r = FDataFile->ReadRecord(last, lastRecord);
        if (r < 0) return r;
        if (!batch) {
          r = MoveRecordInIndexes(lastRecord, last, lastRecord, RecNo, steps);
          if (r < 0) return r;
        }
        if (fullText) {
          TVuvBlobDataList chains;
          r = ReadFullTextChains(lastRecord, chains);
          if (r < 0) return r;
          CollectFullTextTexts(lastRecord, chains, movedTexts);
        }
        r = FDataFile->WriteRecord(RecNo, lastRecord);
        if (r < 0) return r;
        steps.OverwroteRecord(RecNo, stored, size);
        moved = last;
      }
      r = FDataFile->DeleteRecord(last);
      if (r < 0) return r;
      steps.DeletedRecord(lastRecord ? lastRecord : stored, size);
    }
    if (fullText) {
      // The deleted record's words leave it; a record moved into the gap takes its words from
      // its old number to the new one.
      auto change = [this, RecNo, moved](const TVuvBlobDataList& Gone, const TVuvBlobDataList& Moved, bool Forward) {
        for (auto& ft : FFullTextIndexes) {
          if (!ft || !ft->IsOpen()) continue;
          if (moved > 0) {
            ft->UpdateStrings(Forward ? Gone : Moved, Forward ? Moved : Gone, RecNo);
            if (Forward)
              ft->RemoveStrings(Moved, moved);
            else
              ft->InsertStrings(Moved, moved);
          } else if (Forward) {
            ft->RemoveStrings(Gone, RecNo);
          } else {
            ft->InsertStrings(Gone, RecNo);
          }
        }
      };
      change(deletedTexts, movedTexts, true);
      steps.Add([this, change, deletedTexts, movedTexts]() {
        DropFullTextChanges();
        change(deletedTexts, movedTexts, false);
        ApplyFullTextChanges();
      });
      r = ApplyFullTextChanges();
      if (r < 0) return r;
    }
    if (Logging()) FRedoLog->LogDelete(RecNo, stored, oldValues);
    if (batch) batch->Deleted(RecNo, stored, moved, lastRecord);
    steps.Keep();
    for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
      if (!isChainType(GetDataType(f))) continue;
      std::int32_t idx = 0;
      GetBlockIdx(stored, f, idx);
      FreeChain(f, idx);
    }
    if (!FRollingBack && FOnExecuteDeleteIntegrityRules) {
      // The record is gone; a failing rule after the delete is reported to the caller.
      r = FOnExecuteDeleteIntegrityRules(this, nullptr, RecBuffer, false);
      if (r < 0) result = r;
    }
  } catch (const Exception& e) {
    steps.Undo();
    return RecordError(e);
  }
  NotifyClientAccessors(RecNo, moved);
  if (moved > 0 && FLockFile) {
    SwitchEdit(moved, RecNo);
    // The move goes to the lock file, which the unlock thread works on when it lowers the
    // lock: as for the edit locks, the locking keeps it off between operations, and inside
    // this change's operation (still counted here) it keeps off anyway.
    LockingBetweenOperations locking(*this);
    try {
      FLockFile->AddRecordMove(moved, RecNo);
    } catch (const EVuvEngine& e) {
      result = FServices->SetLastError(e);
    }
  }
  return result;
}

// ---- Auto numbers, record initialisation, record ids ---------------------------------------------

std::int16_t TVuvBaseTable::SetAutoNum(std::uint8_t* RecBuffer) {
  if (!HasAuto()) return SetLastError(engine::errNoRecordIdColumn, {FStdName});
  if ((FRights & tarAppend) == 0) return SetLastError(engine::errWritePermissionMissing, {FullName()});
  const std::int16_t r = WaitWrite();
  if (r < 0) return r;
  std::int16_t result = 0;
  try {
    SetRecordId(RecBuffer, FDataFile->ObtainNewRecordId());
  } catch (const EVuvEngine& e) {
    result = FServices->SetLastError(e);
  }
  EndWrite();
  return result;
}

std::int16_t TVuvBaseTable::AdjustRecordId(std::uint8_t* RecBuffer) {
  std::int32_t id = 0;
  if (GetRecordId(RecBuffer, id) < 0 || !FDataFile) return 0;
  if (id >= FDataFile->ReadNextRecordId()) return SetNextRecordId(id + 1);
  return 0;
}

void TVuvBaseTable::CancelAutoNum(std::int32_t RecordId) {
  if (!HasAuto() || !FDataFile || WaitWrite() < 0) return;
  FDataFile->RevokeRecordId(RecordId);
  EndWrite();
}

std::int16_t TVuvBaseTable::SetNextRecordId(std::int32_t Value) {
  if (!FDataFile) return SetLastError(engine::errReadFile, {FFileName});
  const std::int16_t r = WaitWrite();
  if (r < 0) return r;
  std::int16_t result = 0;
  try {
    FDataFile->WriteNextRecordId(Value);
  } catch (const Exception& e) {
    result = RecordError(e);
  }
  EndWrite();
  return result;
}

void TVuvBaseTable::RecalcAutoInc() {
  if (FInrIndexNo < 0 || !GetIndexFile(FInrIndexNo) || !CheckIndexOpen(FInrIndexNo, true)) return;
  TVuvIndexFile* f = GetIndexFile(FInrIndexNo);
  storage::IndexInfoPtr item = f->CreateLongIndexInfo();
  std::int32_t last = 0;
  if (f->Letzter_Index(item.get()) == 0) std::memcpy(&last, item->Key, 4);
  SetNextRecordId(last + 1);
}

std::int16_t TVuvBaseTable::InitRecord(std::uint8_t* RecBuffer, bool Preset) {
  std::memset(RecBuffer, 0, static_cast<std::size_t>(RecordSize()));
  // Year 1, month 1, day 1 as a packed date. A nullable date stays 0, which reads as null: an
  // empty record (the null row of an outer join, a new record whose date is not set) must not
  // show a date nobody gave it, as a nullable time stamp does not.
  constexpr std::int32_t kFirstDay = 1 * 512 + 1 * 32 + 1;
  for (const std::int16_t f : ColumnRoles().FixedDates) {
    const TVuvColumnDef* c = GetColumnDef(f);
    if (c->ColumnType() == ctDate) {
      std::memcpy(RecBuffer + c->Position, &kFirstDay, 4);
    } else {
      TVuvTimeStamp ts;
      ts.Date = kFirstDay;
      SetTimeStamp(RecBuffer, f, ts, false);
    }
  }
  if (Preset && HasRecordId()) return SetAutoNum(RecBuffer);
  return 0;
}

std::int16_t TVuvBaseTable::BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) {
  // Most tables have no calculated column: then nothing is gathered per record.
  const std::vector<std::int16_t>& calculated = ColumnRoles().Calculated;
  if (calculated.empty()) return 0;
  std::vector<std::int16_t> columns;
  for (const std::int16_t f : calculated)
    if ((GetColumnDef(f)->CalculationPurposes() & Purposes) != 0) columns.push_back(f);
  if (columns.empty()) return 0;
  const auto size = static_cast<std::size_t>(RecordSize());
  std::vector<std::uint8_t> copy(ARecordPtr, ARecordPtr + size);
  std::int16_t lock = -1;
  try {
    for (std::int16_t f : columns) {
      const TVuvColumnDef* c = GetColumnDef(f);
      TVuvCalculation* calc = c->Calculation();
      calc->Unprepare();
      calc->Prepare(FRltnIdx, 0);
      if (!calc->ResultType() || !TVuvDataType::CanConvert(calc->ResultType(), c->DataType, false))
        throw EVuvEngine(engine::errTypeMismatch,
                         {(calc->ResultType() ? calc->ResultType()->SqlName() : String()) + u"->" + c->DataType->SqlName()});
    }
    lock = WaitRead();
    if (lock < 0) return lock;
    for (std::size_t pass = 0; pass < columns.size() || pass == 0; ++pass) {
      bool changed = false;
      for (std::int16_t f : columns) {
        TVuvCalculation* calc = GetColumnDef(f)->Calculation();
        TVuvDataValue value;
        TVuvDataType::InitValue(value);
        calc->Calculate(FRltnIdx, ARecordPtr, value);
        const std::int16_t r = PutValue(ARecordPtr, f, value, calc->ResultType());
        calc->ResultType()->DoneValue(value);
        if (r < 0) {
          EndRead();
          return r;
        }
        String now, before;
        GetAsStringW(ARecordPtr, f, now);
        GetAsStringW(copy.data(), f, before);
        changed = changed || now != before;
      }
      if (!changed) break;
      std::memcpy(copy.data(), ARecordPtr, size);
    }
    EndRead();
    return 0;
  } catch (const Exception& e) {
    if (lock >= 0) EndRead();
    return RecordError(e);
  }
}

std::int16_t TVuvBaseTable::GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) {
  TableName = FStdName;
  ColumnName = AFieldNo >= 1 && AFieldNo <= ColumnCount() ? GetFieldName(AFieldNo) : String();
  return 0;
}

std::int16_t TVuvBaseTable::DoGetLinkString(std::int32_t RecordId, String& Str) {
  Str.clear();
  // The linked table is read under its own read lock: the caller's locks are on its table.
  const std::int16_t locked = BeginRead(true);
  if (locked < 0) return locked;
  std::int16_t r = -engine::errInvalidIndexText;
  const std::int32_t recNo = FindRecordId(RecordId);
  if (recNo > 0) {
    r = ReadRecord(recNo, RecBuffer());
    if (r == 0 && FIdIndexNo >= 0 && GetIndexFile(FIdIndexNo)) IndString(RecBuffer(), FIdIndexNo, Str);
  }
  EndRead();
  return r;
}

// ---- Transactions ----------------------------------------------------------------------------

std::int16_t TVuvBaseTable::UndoAction(std::vector<std::int32_t>& Written) {
  const std::int32_t recNo = FRedoLog->LastActionRecordNo();
  const auto size = static_cast<std::size_t>(RecordSize());
  std::vector<std::uint8_t> logged(FRedoLog->LastActionRecBuffer(), FRedoLog->LastActionRecBuffer() + size);
  TVuvBlobDataList blobs = FRedoLog->LastActionBlobs();
  std::vector<std::uint8_t> current(size);
  auto setChains = [this](std::uint8_t* To, const std::uint8_t* From) {
    for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
      if (!isChainType(GetDataType(f))) continue;
      std::int32_t idx = 0;
      if (From) GetBlockIdx(From, f, idx);
      SetBlockIdx(To, f, idx);
    }
  };
  switch (FRedoLog->LastActionKind()) {
    case takInsert: {
      // Already gone (an earlier, interrupted rollback removed it): nothing to undo.
      if (!RecordExists(recNo)) return 0;
      std::int16_t r = ReadRecord(recNo, current.data());
      Written.push_back(recNo);
      return r < 0 ? r : DeleteRecord(current.data(), recNo);
    }
    case takUpdate: {
      // A record the transaction inserted whose pages never reached the file: its insert,
      // undone later, finds it gone too.
      if (!RecordExists(recNo)) return 0;
      std::int16_t r = ReadRecord(recNo, current.data());
      if (r < 0) return r;
      setChains(logged.data(), current.data());
      Written.push_back(recNo);
      return ReplaceRecord(logged.data(), current.data(), blobs, recNo);
    }
    case takDelete: {
      const std::vector<std::uint8_t> deleted = logged;
      setChains(logged.data(), nullptr);
      // The log reaches the file before the pages of its actions: a writer that died between
      // them leaves the deleted record where it was, every byte (its record id and chains
      // tell it from any other record), and there is nothing to undo. Only a log that may
      // be ahead of the file is read so: a heap without record ids can hold twins, and the
      // twin that filled the gap of a delete that did reach the file is not the record.
      const bool unsure = FSalvageChains || FDataFile->CanDelete();
      if (RecordExists(recNo)) {
        const std::int16_t r = ReadRecord(recNo, current.data());
        if (r < 0) return r;
        if (unsure && current == deleted) return 0;
      }
      if (FDataFile->CanDelete() || FDataFile->RecordCount() < recNo) {
        // A tree file takes the record back under its id; a heap whose gap was not filled
        // takes it back at the end.
        const std::int32_t no = AppendRecord(logged.data(), blobs);
        if (no > 0) Written.push_back(no);
        return no < 0 ? static_cast<std::int16_t>(no) : 0;
      }
      // The gap was filled by the last record: it goes back to the end, with its own values,
      // unless the end still holds it (the gap's page reached the file, the lowered count
      // did not; or neither did, and the undo of a later update of the moved record wrote its
      // image over the deleted one, which kept its own chains). The chains are compared apart:
      // the moved record at the end holds its own, the gap may hold the deleted one's. Several
      // deletes whose gaps reached the file before any of their lowered counts left each
      // moved record where it was, up to one place per action of the log from the end.
      std::vector<std::uint8_t> movedRecord = current;
      const std::int32_t last = FDataFile->RecordCount();
      std::int16_t r = 0;
      bool stillAtEnd = false;
      if (unsure) {
        std::vector<std::uint8_t> end(size), moved = movedRecord;
        setChains(moved.data(), nullptr);
        const std::int32_t nearest = std::max(recNo + 1, last - std::max(FUndoActions, 1) + 1);
        for (std::int32_t at = last; at >= nearest && !stillAtEnd; --at) {
          r = ReadRecord(at, end.data());
          if (r < 0) return r;
          setChains(end.data(), nullptr);
          stillAtEnd = end == moved;
        }
      }
      Written.push_back(recNo);
      r = ReplaceRecord(logged.data(), current.data(), blobs, recNo);
      if (r < 0 || stillAtEnd) return r;
      TVuvBlobDataList none;
      const std::int32_t no = AppendRecord(movedRecord.data(), none);
      if (no > 0) Written.push_back(no);
      return no < 0 ? static_cast<std::int16_t>(no) : 0;
    }
    default:
      return 0;
  }
}

bool TVuvBaseTable::RedoLogIsSound() {
  const std::int64_t end = FRedoLog->Position();
  const auto size = static_cast<std::size_t>(RecordSize());
  std::vector<std::uint8_t> image(size);
  std::vector<std::int32_t> deleted, missing, inserted;
  bool sound = true;
  try {
    while (sound && FRedoLog->ReadPriorAction()) {
      const std::int32_t recNo = FRedoLog->LastActionRecordNo();
      const TVuvTableActionKind kind = FRedoLog->LastActionKind();
      if (recNo < 1) sound = false;
      // An update undoes a record that is there, or one the log inserted (whose pages may
      // not have reached the file); a deleted record comes back at most at the end of the
      // records its deletes left.
      if (kind == takUpdate && !RecordExists(recNo)) missing.push_back(recNo);
      if (kind == takInsert) inserted.push_back(recNo);
      if (kind == takDelete) deleted.push_back(recNo);
      if (kind == takUpdate || kind == takDelete) {
        std::memcpy(image.data(), FRedoLog->LastActionRecBuffer(), size);
        if (!RecordTextsFit(image.data()) || !FirstRecordIsSound(image.data())) sound = false;
      }
      for (const TVuvBlobData& b : FRedoLog->LastActionBlobs())
        if (b.FieldNo > 0 && (b.FieldNo > ColumnCount() || !isChainType(GetDataType(static_cast<std::int16_t>(b.FieldNo)))))
          sound = false;
    }
  } catch (const EVuvEngine&) {
    sound = false;
  }
  for (const std::int32_t recNo : missing)
    if (std::find(inserted.begin(), inserted.end(), recNo) == inserted.end()) sound = false;
  if (sound && !FDataFile->CanDelete()) {
    const std::int64_t highest = std::int64_t{FDataFile->RecordCount()} + static_cast<std::int64_t>(deleted.size());
    for (const std::int32_t recNo : deleted)
      if (recNo > highest) sound = false;
  }
  FRedoLog->SetPosition(end);
  return sound;
}

std::uint64_t TVuvBaseTable::RecordsFingerprint(const std::vector<std::int32_t>& RecordNos) {
  // FNV-1a over the count, then each number with its record's bytes (or a sign that it is
  // not there).
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const void* Data, std::size_t Size) {
    const auto* p = static_cast<const std::uint8_t*>(Data);
    for (std::size_t i = 0; i < Size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const std::int32_t count = FDataFile ? FDataFile->RecordCount() : 0;
  mix(&count, sizeof count);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()));
  for (const std::int32_t no : RecordNos) {
    mix(&no, sizeof no);
    const bool there = RecordExists(no) && ReadRecord(no, record.data()) == 0;
    const std::uint8_t sign = there ? 1 : 0;
    mix(&sign, 1);
    if (there) mix(record.data(), record.size());
  }
  return h;
}

void TVuvBaseTable::SkipUndoneActions() {
  const TVuvRedoLog::TUndoneMark* mark = FRedoLog->Mark();
  if (!mark) return;
  bool undone = false;
  try {
    undone = RecordsFingerprint(mark->RecordNos) == mark->Fingerprint;
  } catch (const EVuvEngine&) {
    // Records that cannot be read are not as the rollback left them.
  }
  if (undone) FRedoLog->SetPosition(mark->From);
  // A rollback that began writing its pages and did not end them all may have left the memo
  // and blob files anywhere between before and after it.
  else FSalvageChains = true;
  FRedoLog->ForgetMark();
}

bool TVuvBaseTable::SetChainsSalvaging(bool Value) {
  bool any = false;
  for (TVuvBlockedBinaryFile* file : ChainFiles()) {
    if (!file) continue;
    const bool salvage = Value && file->CanSalvage();
    file->SetSalvaging(salvage);
    any = any || salvage;
  }
  return any;
}

std::int16_t TVuvBaseTable::RebuildChainFreeLists() {
  if (!(FMemo && FMemo->CanSalvage()) && !(FBlob && FBlob->CanSalvage())) return 0;
  std::vector<std::uint8_t> memoBlocks, blobBlocks;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()));
  for (std::int32_t rec = GetFirstRecordNo(); rec > 0; rec = GetNextRecordNo(rec)) {
    if (ReadRecord(rec, record.data()) != 0) continue;
    for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
      const std::int16_t type = GetDataType(f);
      if (!isChainType(type)) continue;
      std::int32_t idx = 0;
      GetBlockIdx(record.data(), f, idx);
      if (idx == 0) continue;
      // A chain that cannot be walked keeps the blocks met so far; the check reports it.
      if (type == ctMemo && FMemo)
        FMemo->MarkChain(idx, memoBlocks);
      else if (type != ctMemo && FBlob)
        FBlob->MarkChain(idx, blobBlocks);
    }
  }
  std::int16_t result = 0;
  if (FMemo && FMemo->CanSalvage()) result = FMemo->RebuildFreeList(memoBlocks);
  if (result >= 0 && FBlob && FBlob->CanSalvage()) result = FBlob->RebuildFreeList(blobBlocks);
  return result < 0 ? SetLastError(engine::errWriteFile, {FStdName}) : result;
}

bool TVuvBaseTable::WriteUndonePages() {
  // A rollback that its mark shows undone is left alone by the next one, which then trusts the
  // memo and blob files to hold the chains that its records point at: they are on the disk
  // before the data file.
  try {
    if (FMemo) FMemo->Flush();
    if (FBlob) FBlob->Flush();
  } catch (const Exception&) {
    return false;
  }
  if (!SyncStorage(FMemo ? FMemo->Storage() : nullptr) || !SyncStorage(FBlob ? FBlob->Storage() : nullptr))
    return false;
  return Flush(1) >= 0 && SyncFiles();
}

std::int16_t TVuvBaseTable::UndoModifications() {
  if (!FRedoLog) return 0;
  // The whole rollback is one operation under one write lock: the unlock thread never lowers
  // the lock between two undone actions (others would read half a rollback) nor flushes the
  // files or syncs the log while this thread undoes, writes and erases them.
  Locking locking(*this);
  std::int16_t result = 0;
  std::int64_t notUndone = FRedoLog->Position();
  std::vector<std::int32_t> written;
  FRollingBack = true;
  const bool locked = (result = BeginWrite(true)) >= 0;
  if (locked) SkipUndoneActions();
  // Salvaging, the memo and blob files neither free nor reuse a block until the records are
  // undone; then every block no record holds is freed, whatever the free lists said.
  // The same logs (a leftover one, or one whose earlier rollback did not end) may name actions
  // whose pages never reached the file: FSalvageChains stays set while their actions are undone.
  const bool salvage = FSalvageChains && locked && SetChainsSalvaging(true);
  // Such a log's pages may have reached the file in any part: the indexes may not match the
  // records (a gap filled by a record that also still stands at the end holds two records
  // of one key), so they are left alone by the undo and built again once it is done (by a
  // session that may build them).
  FIndexesAfterUndo = FSalvageChains && locked && (FRights & tarIndex) != 0;
  FUndoActions = 0;
  if (FIndexesAfterUndo) {
    const std::int64_t from = FRedoLog->Position();
    while (FRedoLog->ReadPriorAction()) ++FUndoActions;
    FRedoLog->SetPosition(from);
  }
  try {
    for (; locked;) {
      notUndone = FRedoLog->Position();
      if (!FRedoLog->ReadPriorAction()) break;
      result = UndoAction(written);
      if (result < 0) break;
    }
    FSalvageChains = false;
    SetChainsSalvaging(false);
    if (salvage && result >= 0) result = RebuildChainFreeLists();
    if (std::exchange(FIndexesAfterUndo, false)) {
      const std::int16_t built = RegenIndex(nullptr);
      if (result >= 0) result = built;
    }
  } catch (const Exception& e) {
    FSalvageChains = false;
    FIndexesAfterUndo = false;
    SetChainsSalvaging(false);
    result = RecordError(e);
  }
  FRollingBack = false;
  // Ends the rollback's operation once its outcome is on the disk; the lock itself goes as
  // any other, when the table idles (pages, sync, then the lock file).
  struct EndLock {
    TVuvBaseTable& T;
    bool Locked;
    ~EndLock() {
      if (Locked) T.EndWrite();
    }
  } endLock{*this, locked};
  if (!locked) {
    FRedoLog->Close();
    FRedoLog.reset();
    return result;
  }
  // What was undone is noted in the log before its pages go to the disk: a process that dies
  // after they are there and before the log is cut or deleted leaves the mark, by which the
  // next rollback leaves those actions alone.
  bool marked = true;
  try {
    marked = written.empty() || FRedoLog->WriteMark({notUndone, RecordsFingerprint(written), written}) == 0;
  } catch (const Exception& e) {
    RecordError(e);
    marked = false;
  }
  if (result >= 0) {
    // The undone pages reach the disk before the log goes, as a commit's changes do: a crash
    // or a failure before that leaves the log, which the next open rolls back again.
    if (!marked || !WriteUndonePages()) {
      FRedoLog->Close();
      FRedoLog.reset();
      return SetLastError(engine::errWriteFile, {FStdName});
    }
    const String logName = FRedoLog->FileName();
    FRedoLog->Erase();
    FRedoLog.reset();
    if (FDataFile) FDataFile->FileSystem()->syncFolderOf(logName);
    return result;
  }
  // The actions undone so far must be on the disk before the log forgets them; the rest
  // stays in the log, which the next open rolls back. When they cannot be written, the
  // whole log stays: the files still hold the transaction's changes.
  if (marked && WriteUndonePages()) FRedoLog->Cut(notUndone);
  FRedoLog->Close();
  FRedoLog.reset();
  return result;
}

std::int16_t TVuvBaseTable::CommitModifications() {
  if (!FRedoLog) return 0;
  // The log may go only once the changes it could undo are on the disk.
  Locking locking(*this);
  if (!FRedoLog->syncToDisk() || Flush(1) < 0 || !SyncFiles()) return SetLastError(engine::errWriteFile, {FStdName});
  const String logName = FRedoLog->FileName();
  FRedoLog->Erase();
  FRedoLog.reset();
  if (FDataFile) FDataFile->FileSystem()->syncFolderOf(logName);
  return 0;
}

// ---- Emptying and rebuilding ----------------------------------------------------------------------

std::int32_t TVuvBaseTable::ClearDat() {
  if (!Active()) return SetLastError(engine::errReadFile, {FFileName});
  std::int16_t r = WaitWrite();
  if (r < 0) return r;
  std::int32_t result = 0;
  try {
    result = FDataFile->RecordCount();
    r = FDataFile->Clear();
    if (r < 0) throw EVuvEngine(-r, {FFileName});
    if (HasAuto()) FDataFile->WriteNextRecordId(1);
    // Outside a container the records leave the disk before the memo and blob files are
    // emptied: no record on the disk points into an emptied file.
    if ((FMemo || FBlob) && !InContainer() && (Flush(1) < 0 || (!FDisposable && !SyncFiles())))
      throw EVuvEngine(engine::errWriteFile, {FFileName});
    if (FMemo && FMemo->Empty() < 0) throw EVuvEngine(engine::errWriteFile, {FMemo->Storage()->Name()});
    if (FBlob && FBlob->Empty() < 0) throw EVuvEngine(engine::errWriteFile, {FBlob->Storage()->Name()});
    // Every index is emptied with the records, whatever the right to build indexes.
    for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
      TVuvIndexFile* f = GetIndexFile(i);
      if (f && CheckIndexOpen(i, true) && f->Clear_Index() < 0) throw EVuvEngine(engine::errIndexDelete, {f->Name()});
    }
    if (Flush(1) < 0) result = -engine::errWriteFile;
  } catch (const Exception& e) {
    result = RecordError(e);
  }
  if (result >= 0) NotifyRelationEmptied();
  EndWrite();
  return result;
}

std::int16_t TVuvBaseTable::RegenIndex(const TVuvProgressFunc& ProgFun) {
  if ((FRights & tarIndex) == 0) return 0;
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    if (!GetIndexFile(i)) continue;
    const std::int16_t r = ErzeugeIndexFile(i, GetCapacity(), true, ProgFun);
    if (r < 0) return r;
  }
  return 0;
}

std::int16_t TVuvBaseTable::CreateUserIndex(const String& IndexName, const String& IndexSpec, bool Unique,
                                            std::int32_t Capacity, const TVuvProgressFunc& ProgFun) {
  String name = IndexName;
  const String ext = ExtractFileExt(name);
  if (SameText(ext, u".ind") || SameText(ext, u".tdbi")) name = ChangeFileExt(name, u"");
  if (GetIndexKind(name) != tikUser) return SetLastError(engine::errInvalidIndexName, {IndexName});
  return CreateIndex(name, IndexSpec, Unique, Capacity, ProgFun);
}

// ---- Checking -------------------------------------------------------------------------------------

void TVuvBaseTable::WriteCheckRow(TVuvRelation* Report, std::int32_t Kind, const String& ObjectName,
                                  std::int32_t Severity, const String& Message) {
  if (!Report) return;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(Report->RecordSize()));
  Report->InitRecord(row.data(), false);
  // The kind and the severity go in as numbers: the catalog's report keeps the kind in an
  // enumeration column (3 "Index", 4 "Blob"), which takes a number but not its digits as text.
  const TVuvDataType* number = TVuvDataType::GetDataType(ctInteger, false, 6);
  TVuvDataValue value;
  TVuvDataType::InitValue(value);
  Report->SetAsStringW(row.data(), 1, Name(), false);
  number->SetInteger(value, Kind);
  Report->SetValue(row.data(), 2, value, number);
  Report->SetAsStringW(row.data(), 3, ObjectName, false);
  number->SetInteger(value, Severity);
  Report->SetValue(row.data(), 4, value, number);
  number->DoneValue(value);
  Report->SetAsStringW(row.data(), 5, Message, false);
  TVuvBlobDataList none;
  Report->AppendRecord(row.data(), none);
}

std::int16_t TVuvBaseTable::CheckBlockedBinaryFile(TVuvRelation* Relation, std::int16_t DataType,
                                                   TVuvBlockedBinaryFile* File) {
  const bool memo = DataType == ctMemo;
  if ((memo && !FHasMemo) || (!memo && !FHasBlob) || !File) return 2;
  const std::int16_t lock = WaitRead();
  if (lock < 0) return lock;
  const String objectName = memo ? u"Memo" : u"Blob";
  auto row = [&](std::int32_t Severity, const String& Message) {
    WriteCheckRow(Relation, 4, objectName, Severity, Message);
  };
  std::int16_t result = 0;
  std::int32_t worst = 0;
  auto problem = [&](std::int16_t Code, std::int32_t Severity) {
    if (Severity > worst) {
      worst = Severity;
      result = Code;
    }
  };
  try {
    if (File->Damaged()) {
      row(2, u"Storage file is corrupt");
      EndRead();
      return 8;
    }
    std::vector<TBlobBlockListItem> blocks;
    std::int32_t count = 0;
    std::int32_t firstFree = 0;
    const std::int16_t listed = File->CreateBlockList(blocks, count, firstFree);
    if (listed < 0) {
      row(2, u"Read error");
      EndRead();
      return listed;
    }
    if (listed == 1) row(1, u"Wrong block count");
    enum : std::uint8_t { kUnmarked, kFree, kOwned };
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(count) + 2, kUnmarked);
    for (std::int32_t b = firstFree; b >= 1 && b <= count; b = blocks[b - 1].NextBlockNo) {
      if (marks[b] != kUnmarked) {
        row(1, u"Freelist contains cycles");
        problem(4, 1);
        break;
      }
      marks[b] = kFree;
    }
    // Chains freed and held until the records that held them are on the disk count as free.
    for (std::int32_t b : File->HeldChains())
      for (; b >= 1 && b <= count && marks[b] == kUnmarked; b = blocks[b - 1].NextBlockNo) marks[b] = kFree;
    const std::int32_t blockSize = File->BlockSize();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()));
    for (std::int32_t rec = GetFirstRecordNo(); rec > 0; rec = GetNextRecordNo(rec)) {
      if (ReadRecord(rec, record.data()) != 0) continue;
      for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
        const std::int16_t type = GetDataType(f);
        if (memo ? type != ctMemo : (type != ctBlob && type != ctWideMemo)) continue;
        std::int32_t idx = 0;
        GetBlockIdx(record.data(), f, idx);
        if (idx == 0) continue;
        auto chainRow = [&](const char16_t* What) {
          row(2, Format(u"Record %d, field %s - %s", {rec, GetFieldName(f), String(What)}));
        };
        if (idx < 0 || idx > count) {
          chainRow(u"Points to non-existing block.");
          problem(5, 2);
          break;
        }
        std::int64_t remaining = memo ? 0 : blocks[idx - 1].BlobSize;
        bool first = true;
        for (std::int32_t b = idx; b != 0 && b != count + 1;) {
          if (b < 1 || b > count) {
            chainRow(u"Invalid block in chain.");
            problem(5, 2);
            break;
          }
          if (marks[b] == kFree) {
            chainRow(u"Chain contains unused block.");
            problem(6, 2);
            break;
          }
          if (marks[b] == kOwned) {
            chainRow(u"Block is used twice.");
            problem(7, 2);
            break;
          }
          marks[b] = kOwned;
          if (memo) {
            if (blocks[b - 1].IsLast) break;
          } else {
            // The first block holds the length in front of its data.
            remaining -= first ? blockSize - 8 : blockSize - 4;
            first = false;
            if (remaining <= 0) break;
          }
          b = blocks[b - 1].NextBlockNo;
        }
      }
    }
    if (worst == 0)
      for (std::int32_t b = 1; b <= count; ++b)
        if (marks[b] == kUnmarked) {
          row(1, u"Unused block not in freelist");
          problem(1, 1);
          break;
        }
  } catch (const Exception& e) {
    row(2, u"Read error");
    result = RecordError(e);
  }
  EndRead();
  return result;
}

std::int16_t TVuvBaseTable::Check(TVuvRelation* ReportRelation, const TVuvProgressFunc& ProgFun) {
  Flush(0);
  const std::int16_t lock = WaitRead();
  if (lock < 0) return lock;
  std::int32_t steps = (FHasMemo ? 1 : 0) + (FHasBlob ? 1 : 0);
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (GetIndexFile(i)) ++steps;
  std::int32_t counter = 0;
  // Counts a step done; false when the caller's progress function asks to stop.
  auto step = [&](std::int32_t Kind, const String& ObjectName) {
    ++counter;
    if (ProgFun && ProgFun(counter, steps) == 1) {
      WriteCheckRow(ReportRelation, Kind, ObjectName, 0, u"user terminated table analysis");
      return false;
    }
    return true;
  };
  bool go = true;
  if (FHasMemo) {
    CheckBlockedBinaryFile(ReportRelation, ctMemo, FMemo.get());
    go = step(4, u"Memo");
  }
  if (go && FHasBlob) {
    CheckBlockedBinaryFile(ReportRelation, ctBlob, FBlob.get());
    go = step(4, u"Blob");
  }
  const std::int32_t records = RecordCount();
  for (TVuvIndexNo i = FirstIndexNo(); go && i <= LastIndexNo(); ++i) {
    TVuvIndexFile* f = GetIndexFile(i);
    if (!f) continue;
    const String name = f->Name();
    auto row = [&](std::int32_t Severity, const String& Message) {
      WriteCheckRow(ReportRelation, 3, name, Severity, Message);
    };
    if (!CheckIndexOpen(i, true)) {
      row(1, u"Index cannot be found");
    } else {
      try {
        std::int32_t items = 0;
        std::int32_t wrong = 0;
        f->BTree->Check(items, wrong);
        if (items != records) row(2, u"Index has wrong number of items");
        if (wrong > 0) row(2, u"Index has unordered sequence");
        storage::IndexInfoPtr item = f->CreateLongIndexInfo();
        storage::IndexInfoPtr prev = f->CreateLongIndexInfo();
        std::int32_t walked = 0;
        if (f->Erster_Index(item.get()) == 0) {
          walked = 1;
          bool unsorted = false;
          for (;;) {
            CopyIndexInfo(prev.get(), item.get(), f->IndSize());
            if (f->Naechster_Index(item.get()) != 0) break;
            if (++walked > records) {
              row(2, u"Index contains loop");
              break;
            }
            bool unique = true;
            if (!unsorted && IndexLess(item.get(), prev.get(), f->IndexDef(), 0, unique)) {
              row(2, u"Index is not correctly sorted");
              unsorted = true;
            }
          }
        }
        if (walked < records) row(1, u"Index does not include all table records");
      } catch (const Exception&) {
        row(2, u"Index ist corrupt");
      }
    }
    go = step(3, name);
  }
  EndRead();
  return 0;
}
