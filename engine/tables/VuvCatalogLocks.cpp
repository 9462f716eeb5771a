// The catalog's locks over several relations, the session's transactions and the
// referential-integrity rules that tie child tables to parent tables.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRuleGeneration.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"

namespace {

// A backup is made under this name beside its target and takes the target's name once it is
// whole: a backup cut off (a failure, a killed process) leaves nothing that passes for one.
String backupWorkName(const String& Target) { return Target + u".~part"; }

// Deletes what a backup cut off left under Work: a container file, or a folder of copies.
void removeBackupWork(const String& Work) {
  if (IsExistingFile(Work)) {
    ::DeleteFile(Work);
    return;
  }
  if (!IsExistingDirectory(Work)) return;
  ZazOSFileSystem folder;
  folder.SetBaseDirectory(Work + u"/");
  std::vector<String> names;
  ZazFindFileRec rec;
  if (folder.FindFirstFile(u"*", 0, rec)) {
    do names.push_back(rec.Name);
    while (folder.FindNextFile(rec));
  }
  folder.FindFileClose(rec);
  for (const String& name : names) folder.DeleteFile(name);
  ::RemoveDir(Work);
}

constexpr std::int32_t kFirstRecordNo = 1;
constexpr std::int32_t kLastRecordNo = 2147483647;

// An index item buffer big enough for any key of the index.
std::vector<std::uint8_t> keyBuffer(TVuvRelation* Relation, TVuvIndexNo IndexNo) {
  const std::size_t size = static_cast<std::size_t>(Relation->GetIndexFile(IndexNo)->IndSize());
  return std::vector<std::uint8_t>(size + sizeof(TVuvLongIndexInfo) + 8, 0);
}

PVuvLongIndexInfo asInfo(std::vector<std::uint8_t>& Buffer) {
  return reinterpret_cast<PVuvLongIndexInfo>(Buffer.data());
}

// A relation's answer of vuv_rules::AnyRuleNames, kept while the rules' generation stays.
// Most tables are named by no rule: their changes then skip both walks over the catalog's
// relations. The generation and the answer share one word (the generation shifted up by one,
// the answer in the lowest bit), so that a rule callback holding it beside its catalog fits in
// the callback's own storage: binding the rules of a relation, which every opening of a table,
// alias or result does, allocates nothing.
struct RuleNaming {
  static constexpr std::uint64_t kNamedBit = 1;
  // The generation no count reaches: the first question always walks.
  std::uint64_t Word = ~std::uint64_t(0) << 1;

  bool named(const TVuvCatalog& Catalog, TVuvRelation* Parent) {
    const std::uint64_t now = vuv_rules::RuleGeneration();
    if ((Word >> 1) != now) {
      // The generation is read before the walk: a change during it is looked at next time.
      Word = (now << 1) | (vuv_rules::AnyRuleNames(Catalog, Parent->RltnIdx()) ? kNamedBit : 0);
    }
    return (Word & kNamedBit) != 0;
  }
};

}  // namespace

// ---- Locks over several relations -----------------------------------------------------------

std::int16_t TVuvCatalog::AcquireLocks(const TVuvRltnIdxVector& Relations, bool Write) {
  std::int16_t result = 0;
  for (int i = 0; i < RltnIdxVectorSize; ++i) {
    const TVuvRltnIdx idx = Relations[static_cast<std::size_t>(i)];
    if (idx < 0) break;
    if (idx == 0) continue;
    TVuvRelation* relation = GetRelation(idx);
    // An index that holds no relation has nothing to lock.
    if (!relation) continue;
    const std::int16_t r = Write ? relation->WaitWrite() : relation->WaitRead();
    if (r < 0) {
      // All or nothing: the locks taken so far are given back, the last one first.
      for (int j = i - 1; j >= 0; --j) {
        const TVuvRltnIdx earlier = Relations[static_cast<std::size_t>(j)];
        if (earlier == 0) continue;
        if (TVuvRelation* e = GetRelation(earlier)) Write ? e->EndWrite() : e->EndRead();
      }
      return r;
    }
    result = r;
  }
  return result;
}

std::int16_t TVuvCatalog::AcquireReadLocks(const TVuvRltnIdxVector& Relations) {
  return AcquireLocks(Relations, false);
}

std::int16_t TVuvCatalog::AcquireWriteLocks(const TVuvRltnIdxVector& Relations) {
  return AcquireLocks(Relations, true);
}

std::int16_t TVuvCatalog::ReleaseReadLocks(const TVuvRltnIdxVector& Relations) {
  for (TVuvRltnIdx idx : Relations) {
    if (idx < 0) break;
    if (TVuvRelation* r = idx > 0 ? GetRelation(idx) : nullptr) r->EndRead();
  }
  return 0;
}

std::int16_t TVuvCatalog::ReleaseWriteLocks(const TVuvRltnIdxVector& Relations) {
  for (TVuvRltnIdx idx : Relations) {
    if (idx < 0) break;
    if (TVuvRelation* r = idx > 0 ? GetRelation(idx) : nullptr) r->EndWrite();
  }
  return 0;
}

std::int16_t TVuvCatalog::WaitFiles(const TVuvRltnIdxSet& Files, bool Write) {
  std::int16_t result = 0;
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    if (!RltnIdxInSet(Files, idx)) continue;
    TVuvRelation* relation = GetRelation(idx);
    // An index that holds no relation has nothing to lock.
    if (!relation) continue;
    const std::int16_t r = Write ? relation->WaitWrite() : relation->WaitRead();
    if (r < 0) {
      for (TVuvRltnIdx below = idx - 1; below >= MinRltnIdx; --below) {
        if (!RltnIdxInSet(Files, below)) continue;
        if (TVuvRelation* e = GetRelation(below)) Write ? e->EndWrite() : e->EndRead();
      }
      return r;
    }
    result = r;
  }
  return result;
}

std::int16_t TVuvCatalog::EndFiles(const TVuvRltnIdxSet& Files, bool Write) {
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    if (!RltnIdxInSet(Files, idx)) continue;
    TVuvRelation* relation = GetRelation(idx);
    if (!relation) continue;
    const std::int16_t r = Write ? relation->EndWrite() : relation->EndRead();
    if (r != 0) return r;
  }
  return 0;
}

std::int16_t TVuvCatalog::WaitReadFiles(const TVuvRltnIdxSet& Files) { return WaitFiles(Files, false); }
std::int16_t TVuvCatalog::WaitWriteFiles(const TVuvRltnIdxSet& Files) { return WaitFiles(Files, true); }
std::int16_t TVuvCatalog::EndReadFiles(const TVuvRltnIdxSet& Files) { return EndFiles(Files, false); }
std::int16_t TVuvCatalog::EndWriteFiles(const TVuvRltnIdxSet& Files) { return EndFiles(Files, true); }

bool TVuvCatalog::TestFiles(const TVuvRltnIdxSet& Files) const {
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx)
    if (RltnIdxInSet(Files, idx) && !RltnIdxInSet(FLegalFiles, idx)) return false;
  return true;
}

// ---- Transactions ----------------------------------------------------------------------------

std::int16_t TVuvCatalog::BeginTransaction() {
  if (FServices->IsolationLevel() != tilNone) return FServices->SetLastError(engine::errTransactionRunning);
  FServices->SetIsolationLevel(tilReadCommited);
  return 0;
}

std::int16_t TVuvCatalog::EndTransaction(bool Commit) {
  if (FServices->IsolationLevel() == tilNone) return 0;
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    TVuvRelation* r = GetRelation(idx);
    if (r && (r->CountReadLocks() > 0 || r->CountWriteLocks() > 1))
      return FServices->SetLastError(engine::errTableHasLocks, {r->StdName()});
  }
  FServices->SetIsolationLevel(tilNone);
  // In a single-file database the commits of all the tables reach the container as one, so
  // that a crash leaves the transaction whole or not at all; the container is committed
  // before any table's write lock goes.
  auto* intf = Commit ? dynamic_cast<ZazCompoundFileIntf*>(FServices->DataFileSystem()) : nullptr;
  struct Hold {
    ZazCompoundFileImpl* Container;
    bool End() { return !Container || std::exchange(Container, nullptr)->EndTransactionHold(); }
    ~Hold() { End(); }
  } hold{intf ? intf->Impl() : nullptr};
  if (hold.Container) hold.Container->BeginTransactionHold();
  // Every table is committed or undone and every lock released, whatever fails on the way:
  // a table left with its changes pending or its write lock held would block the others.
  std::int16_t result = 0;
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx));
    if (!table || !table->Active()) continue;
    const std::int16_t r = Commit ? table->CommitModifications() : table->UndoModifications();
    if (r < 0 && result == 0) result = r;
  }
  if (!hold.End() && result == 0) result = FServices->SetLastError(engine::errWriteFile, {intf->FileName()});
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    TVuvRelation* relation = GetRelation(idx);
    if (!relation || relation->CountWriteLocks() <= 0) continue;
    const std::int16_t r = relation->EndWrite();
    if (r < 0 && result == 0) result = r;
  }
  if (result < 0) {
    // The first failure was recorded by the table that met it; later ones may have
    // overwritten the session's error, so it is recorded again.
    FServices->SetLastError(static_cast<std::int16_t>(-result), String());
  }
  return result;
}

// ---- Referential integrity ---------------------------------------------------------------

void TVuvCatalog::BindIntegrityRules(TVuvRelation* Relation) {
  Relation->FOnCheckReferentialIntegrity = [this](TVuvRelation* Child, TVuvForeignKeyDef* Rule,
                                                  const std::uint8_t* Record) {
    return CheckReferentialIntegrity(Child, Rule, Record);
  };
  Relation->FOnExecuteInsertIntegrityRules = [this](TVuvRelation* Parent, const std::uint8_t* NewRecord,
                                                    const std::uint8_t*, bool) {
    return ExecuteInsertIntegrityRules(Parent, NewRecord);
  };
  // The base table asks before the change (refusing rules) and after it (acting rules). A
  // parent that no rule names has nothing to ask: the walks are skipped. Each callback keeps
  // its own answer (a copy of a callback starts from the copied answer, which stays right
  // while the generation stays).
  Relation->FOnExecuteUpdateIntegrityRules = [this, naming = RuleNaming{}](
                                                 TVuvRelation* Parent, const std::uint8_t* NewRecord,
                                                 const std::uint8_t* OldRecord, bool Before) mutable {
    if (!naming.named(*this, Parent)) return std::int16_t(0);
    return ExecuteUpdateIntegrityRules(Parent, NewRecord, Before, OldRecord);
  };
  Relation->FOnExecuteDeleteIntegrityRules = [this, naming = RuleNaming{}](
                                                 TVuvRelation* Parent, const std::uint8_t*,
                                                 const std::uint8_t* OldRecord, bool Before) mutable {
    if (!naming.named(*this, Parent)) return std::int16_t(0);
    return ExecuteDeleteIntegrityRules(Parent, Before, OldRecord);
  };
}

std::int16_t TVuvCatalog::CopyParentKey(TVuvRelation* From, TVuvRelation* To, PVuvLongIndexInfo IndexInfo,
                                        std::int32_t RecordNo, const std::uint8_t* Record,
                                        const TVuvSortDef* ToIndexDef, const TVuvSortDef* FromIndexDef) {
  std::vector<std::uint8_t> work(static_cast<std::size_t>(To->RecordSize()), 0);
  for (int n = 0; n < ToIndexDef->LevelCount; ++n) {
    const TVuvSortLevel& level = ToIndexDef->Items[n];
    const TVuvDataType* toType = To->GetColumnDef(level.ColumnNo)->DataType;
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    std::int16_t r = 0;
    if (n >= FromIndexDef->LevelCount) {
      const bool maximum = level.Descending ? RecordNo == kFirstRecordNo : RecordNo == kLastRecordNo;
      if (maximum) toType->GetMaximum(value);
      else toType->GetMinimum(value);
      r = To->SetValue(work.data(), level.ColumnNo, value, toType);
      toType->DoneValue(value);
    } else {
      const std::int16_t fromColumn = FromIndexDef->Items[n].ColumnNo;
      const TVuvDataType* fromType = From->GetColumnDef(fromColumn)->DataType;
      r = From->GetValue(Record, fromColumn, value, fromType);
      if (r >= 0) r = To->SetValue(work.data(), level.ColumnNo, value, fromType);
      fromType->DoneValue(value);
    }
    if (r < 0) return r;
  }
  const std::int32_t r = To->CalcIndexInfo(work.data(), ToIndexDef, RecordNo, IndexInfo);
  return r < 0 ? static_cast<std::int16_t>(r) : 0;
}

std::unique_ptr<TVuvAccessor> TVuvCatalog::CreateChildAccessor(TVuvRelation* Parent, TVuvIndexNo ParentIndexNo,
                                                               const std::uint8_t* ParentRecord,
                                                               TVuvIndexNo ChildIndexNo, TVuvRelation* Child) {
  const TVuvSortDef* parentDef = Parent->GetIndexFile(ParentIndexNo)->IndexDef();
  const TVuvSortDef* childDef = Child->GetIndexFile(ChildIndexNo)->IndexDef();
  std::vector<std::uint8_t> lower = keyBuffer(Child, ChildIndexNo), upper = keyBuffer(Child, ChildIndexNo);
  if (CopyParentKey(Parent, Child, asInfo(lower), kFirstRecordNo, ParentRecord, childDef, parentDef) < 0 ||
      CopyParentKey(Parent, Child, asInfo(upper), kLastRecordNo, ParentRecord, childDef, parentDef) < 0)
    return nullptr;
  auto accessor = std::make_unique<TVuvAccessor>(Child, u"ChildAccessor");
  accessor->SetAccess(tatIndex, ChildIndexNo, false);
  accessor->SetRange(ChildIndexNo, asInfo(lower), asInfo(upper));
  return accessor;
}

std::int16_t TVuvCatalog::CheckReferentialIntegrity(TVuvRelation* Child, TVuvForeignKeyDef* ForeignKey,
                                                    const std::uint8_t* Record) {
  const TVuvRltnIdx parentIdx = ForeignKey->FParentRltnIdx;
  if (parentIdx <= 0) {
    // A negative index carries the error met when the parent was opened.
    if (parentIdx < 0) FServices->SetLastError(static_cast<std::int16_t>(-parentIdx), String());
    return parentIdx;
  }
  TVuvRelation* parent = GetRelation(parentIdx);
  const TVuvIndexNo childNo = ForeignKey->FChildIndexNo, parentNo = ForeignKey->FParentIndexNo;
  if (!parent || childNo < 0 || parentNo < 0 || !Child->CheckIndexOpen(childNo, false) ||
      !parent->CheckIndexOpen(parentNo, false))
    return FServices->SetLastError(engine::errNoSuitableIndex, {ForeignKey->ColumnNamesStr()});
  const TVuvSortDef* childDef = Child->GetIndexFile(childNo)->IndexDef();
  const TVuvSortDef* parentDef = parent->GetIndexFile(parentNo)->IndexDef();
  // A record whose key columns are all null refers to no parent.
  if (Child->IsSortInfoNull(Record, childDef)) return 0;
  std::vector<std::uint8_t> key = keyBuffer(parent, parentNo), found = keyBuffer(parent, parentNo);
  std::int16_t r = CopyParentKey(Child, parent, asInfo(key), kFirstRecordNo, Record, parentDef, childDef);
  if (r < 0) return r;
  r = parent->WaitRead();
  if (r < 0) return r;
  r = parent->FindSortInfo(parentNo, asInfo(key), asInfo(found));
  const bool exists = r > 0 && parent->IsSameIndexKey(asInfo(key), asInfo(found), parentDef);
  parent->EndRead();
  if (r < 0) return r;
  if (exists) return 0;
  return FServices->SetLastError(engine::errNoParentRow, {ForeignKey->Name()});
}

std::int16_t TVuvCatalog::ApplyRule(TVuvRelation* Parent, TVuvRelation* Child, TVuvForeignKeyDef* Rule,
                                    TVuvReferentialAction Action, const std::uint8_t* OldRecord,
                                    const std::uint8_t* NewRecord) {
  if (Action != traNone && Action != traCascade) return FServices->SetLastError(engine::errUnknown);
  const TVuvIndexNo childNo = Rule->FChildIndexNo, parentNo = Rule->FParentIndexNo;
  if (childNo < 0 || parentNo < 0 || !Child->CheckIndexOpen(childNo, false) ||
      !Parent->CheckIndexOpen(parentNo, false))
    return FServices->SetLastError(engine::errNoSuitableIndex, {Rule->ColumnNamesStr()});
  std::unique_ptr<TVuvAccessor> children = CreateChildAccessor(Parent, parentNo, OldRecord, childNo, Child);
  if (!children) return -kNonCriticalError;
  if (Action == traNone) {
    const std::int16_t r = children->First();
    if (r == 0) return FServices->SetLastError(engine::errIntegrityViolated, {Rule->Name()});
    return r == -engine::errRecordNotFound ? 0 : r;
  }
  // Cascade: the child table stays write-locked for the whole cascade.
  std::int16_t r = Child->WaitWrite();
  if (r < 0) return r;
  const TVuvSortDef* parentDef = Parent->GetIndexFile(parentNo)->IndexDef();
  const TVuvSortDef* childDef = Child->GetIndexFile(childNo)->IndexDef();
  for (;;) {
    r = children->First();
    if (r < 0) break;
    if (!NewRecord) {
      r = children->DeleteRecord();
    } else {
      r = children->Edit();
      if (r < 0) break;
      // The new parent key goes into the child's key columns; the row leaves the range.
      const int levels = std::min<int>(childDef->LevelCount, parentDef->LevelCount);
      for (int n = 0; n < levels && r >= 0; ++n) {
        const std::int16_t parentColumn = parentDef->Items[n].ColumnNo;
        const TVuvDataType* type = Parent->GetColumnDef(parentColumn)->DataType;
        TVuvDataValue value;
        TVuvDataType::InitValue(value);
        r = Parent->GetValue(NewRecord, parentColumn, value, type);
        if (r >= 0) r = children->SetValue(childDef->Items[n].ColumnNo, value, type);
        type->DoneValue(value);
      }
      if (r >= 0) r = children->Post();
      else children->Cancel();
    }
    if (r < 0) break;
  }
  children.reset();
  Child->EndWrite();
  return r == -engine::errRecordNotFound ? 0 : r;
}

std::int16_t TVuvCatalog::ExecuteDeleteIntegrityRules(TVuvRelation* Parent, bool Restrict,
                                                      const std::uint8_t* Record) {
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= MaxRltnIdx(); ++idx) {
    TVuvRelation* child = GetRelation(idx);
    if (!child || !child->Active()) continue;
    for (int k = 0; k < child->IntegrityRuleCount(); ++k) {
      TVuvForeignKeyDef* rule = child->GetIntegrityRule(k);
      if (rule->FParentRltnIdx != Parent->RltnIdx()) continue;
      const TVuvReferentialAction action = rule->DeleteAction();
      // Before the delete every rule that does not cascade is applied, so that an action
      // this engine does not carry out refuses before anything changed.
      if (Restrict == (action == traCascade)) continue;
      const std::int16_t r = ApplyRule(Parent, child, rule, action, Record, nullptr);
      if (r < 0) return r;
    }
  }
  return 0;
}

std::int16_t TVuvCatalog::ExecuteUpdateIntegrityRules(TVuvRelation* Parent, const std::uint8_t* NewRecord,
                                                      bool Restrict, const std::uint8_t* OldRecord) {
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= MaxRltnIdx(); ++idx) {
    TVuvRelation* child = GetRelation(idx);
    if (!child || !child->Active()) continue;
    for (int k = 0; k < child->IntegrityRuleCount(); ++k) {
      TVuvForeignKeyDef* rule = child->GetIntegrityRule(k);
      if (rule->FParentRltnIdx != Parent->RltnIdx()) continue;
      const TVuvReferentialAction action = rule->UpdateAction();
      if (Restrict == (action == traCascade)) continue;
      const TVuvIndexNo parentNo = rule->FParentIndexNo;
      if (parentNo < 0 || !Parent->CheckIndexOpen(parentNo, false))
        return FServices->SetLastError(engine::errNoSuitableIndex, {rule->ParentColumnNamesStr()});
      const TVuvSortDef* parentDef = Parent->GetIndexFile(parentNo)->IndexDef();
      std::vector<std::uint8_t> oldKey = keyBuffer(Parent, parentNo), newKey = keyBuffer(Parent, parentNo);
      if (Parent->CalcIndexInfo(OldRecord, parentDef, kFirstRecordNo, asInfo(oldKey)) < 0 ||
          Parent->CalcIndexInfo(NewRecord, parentDef, kFirstRecordNo, asInfo(newKey)) < 0)
        return -kNonCriticalError;
      if (Parent->IsSameIndexKey(asInfo(oldKey), asInfo(newKey), parentDef)) continue;
      const std::int16_t r = ApplyRule(Parent, child, rule, action, OldRecord, NewRecord);
      if (r < 0) return r;
    }
  }
  return 0;
}

// ---- Maintenance -------------------------------------------------------------------------------

void TVuvCatalog::BackupDatabase(TVuvDatabaseType DatabaseType, const String& BackupFilePath) {
  if (FManagementLevel == tmlUnmanaged) OpenAllTables();
  TVuvRltnIdxVector all;
  all.fill(-1);
  int count = 0;
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx)
    if (GetRelation(idx)) all[static_cast<std::size_t>(count++)] = idx;
  if (AcquireReadLocks(all) < 0) throw EVuvEngine(kNonCriticalError);
  struct Release {
    TVuvCatalog* catalog;
    const TVuvRltnIdxVector& all;
    ~Release() { catalog->ReleaseReadLocks(all); }
  } release{this, all};
  std::unique_ptr<ZazFileSystem> made;
  // ".tdbd" when a container's name has no extension.
  const String target = DatabaseType == dbtSingleFile && ExtractFileExt(ExtractFileName(BackupFilePath)).empty()
                            ? BackupFilePath + u".tdbd"
                            : BackupFilePath;
  const String work = backupWorkName(target);
  if (DatabaseType == dbtSingleFile) {
    if (IsExistingFile(target) || IsExistingDirectory(target)) throw EVuvEngine(engine::errAlreadyExists, {target});
    const String folder = ExtractDirectory(target);
    if (!folder.empty() && !ForcePathExists(folder)) throw EVuvEngine(engine::errWriteFile, {target});
    removeBackupWork(work);
    auto container = std::make_unique<ZazCompoundFileIntf>(work);
    try {
      container->NewFile();
      container->Open();
    } catch (const Exception&) {
      throw EVuvEngine(engine::errWriteFile, {target});
    }
    made = std::move(container);
  } else {
    if (IsExistingDirectory(target)) throw EVuvEngine(engine::errAlreadyExists, {target});
    removeBackupWork(work);
    if (!ForcePathExists(work)) throw EVuvEngine(engine::errWriteFile, {target});
    auto folder = std::make_unique<ZazOSFileSystem>();
    folder->SetBaseDirectory(work + u"/");
    made = std::move(folder);
  }
  ZazFileSystem& copy = *made;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (TVuvRltnIdx idx = MinRltnIdx; idx <= ::MaxRltnIdx; ++idx) {
    auto* table = dynamic_cast<TVuvBaseTable*>(GetRelation(idx));
    if (!table || !table->Active() || table->Temporary) continue;
    // Pages the session changed but did not write yet belong in the copy.
    if (table->Flush(1) < 0) throw EVuvEngine(kNonCriticalError);
    TStringList files;
    table->GetFileNames(files);
    ZazFileSystem* source = FServices->DataFileSystem();
    for (int f = 0; f < files.Count(); ++f) {
      const String& path = files[f];
      if (!source->FileExists(path)) continue;
      const std::int32_t out = copy.CreateFile(ExtractFileName(path));
      if (out < 0) throw EVuvEngine(engine::errWriteFile, {path});
      const std::int32_t in = source->OpenFile(path, 0x40);
      if (in < 0) {
        copy.CloseFile(out);
        throw EVuvEngine(engine::errReadFile, {path});
      }
      const std::int64_t size = source->GetFileSize(in);
      bool ok = size >= 0;
      for (std::int64_t pos = 0; ok && pos < size;) {
        const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(size - pos, std::int64_t(buffer.size())));
        ok = source->FileRead(in, pos, buffer.data(), chunk) == chunk &&
             copy.FileWrite(out, pos, buffer.data(), chunk) == chunk;
        pos += chunk;
      }
      source->CloseFile(in);
      copy.CloseFile(out);
      if (!ok) throw EVuvEngine(engine::errWriteFile, {path});
    }
  }
  // Every file is in the copy: it is closed (a container writes its last pages) and takes
  // the target's name.
  try {
    made->Close();
  } catch (const Exception&) {
    throw EVuvEngine(engine::errWriteFile, {target});
  }
  made.reset();
  if (!::RenameFile(work, target)) throw EVuvEngine(engine::errWriteFile, {target});
}

std::int16_t TVuvCatalog::CompressDatabase() {
  if (FServices->DatabaseType() != dbtSingleFile) return 0;
  auto* container = dynamic_cast<ZazCompoundFileIntf*>(FServices->DataFileSystem());
  if (!container) return 0;
  try {
    CloseUnneededTables(false, true);
    container->Compress();
  } catch (const EVuvEngine& e) {
    FServices->SetLastError(e);
    return kCompressFailed;
  } catch (const EdwCompoundFileError&) {
    FServices->SetLastError(engine::errWriteFile, {container->FileName()});
    return kCompressFailed;
  } catch (const EInOutError&) {
    FServices->SetLastError(engine::errWriteFile, {container->FileName()});
    return kCompressFailed;
  }
  return 0;
}

// ---- Small lookups ------------------------------------------------------------------------------

bool TVuvCatalog::TestChain(const TDirektChain& Chain, int A) {
  if (A < 0 || A >= 16) return false;
  for (int i = 0; i <= A; ++i) {
    const std::uint8_t* entry = Chain.data() + 3 * i;
    const std::int16_t handle = entry[0];
    const int column = entry[1] | (entry[2] << 8);
    if (!RelationList().IsValidRltnHdl(handle)) return false;
    TVuvRelation* relation = RelationList().GetRelation(handle);
    if (!relation || column < 1 || column > relation->ColumnCount()) return false;
  }
  return true;
}

bool TVuvCatalog::ExistsTable(const String& TablePath) {
  ZazFileSystem* fs = FServices->DetermineFileSystem(ExtractFilePath(TablePath));
  if (!fs) return false;
  if (!ExtractFileExt(ExtractFileName(TablePath)).empty()) return fs->FileExists(TablePath);
  return fs->FileExists(TablePath + u".tdbt") || fs->FileExists(TablePath + u".dat");
}

String TVuvCatalog::CalcTemporaryTableName(const String& BaseName) {
  if (FindRltnIdx(BaseName) <= 0) return BaseName;
  // While the name is taken, the base name with a random number in decimal digits after it is
  // tried (the text "%s%d" formats), made in place: statements ask for their temporary names
  // at every preparation, and their earlier preparations' names are often still open. Room for
  // the longest number is made before the base name is copied: the name is made once.
  String name;
  name.reserve(BaseName.size() + 10);
  name.assign(BaseName);
  do {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, Random(2147483647)).ptr;
    char16_t wide[16];
    const std::size_t count = static_cast<std::size_t>(end - digits);
    for (std::size_t d = 0; d < count; ++d) wide[d] = static_cast<char16_t>(digits[d]);
    name.resize(BaseName.size());
    name.append(wide, count);
  } while (FindRltnIdx(name) > 0);
  return name;
}
