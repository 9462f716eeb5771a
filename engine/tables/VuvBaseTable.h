#pragma once
// The physical table: a relation whose records live in a data file (heap or B+-tree), with
// index files, memo and blob files, a lock file shared with the other sessions of the table
// and, during a transaction, a redo log.
//
// Locking is lazy: the table counts its own read, upgrade, write and exclusive locks in
// memory and asks the lock file only when it needs a stronger lock than the one it holds
// there. Ending a lock only counts down and stamps the time; the lock-file lock is lowered by
// the catalog's unlock thread (CheckUnlock) once the table has been idle for 10 ms, never in
// the middle of an operation (between a Begin and its End). Lowering a write lock writes the
// table's modified pages and syncs its files to the disk before the lock is given up, so a
// change another workstation has seen survives a power cut.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/storage/VuvBlobFile.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataFile.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvRedoLog.h"
#include "engine/storage/ZazCriticalSection.h"
#include "engine/storage/ZazCryptor.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvLazyLock.h"
#include "engine/tables/VuvLockFile.h"
#include "engine/tables/VuvRelation.h"

// Called after a record of the table changed (see the record operations).
using TVuvRecordChangeEvent = std::function<void(TVuvRelation* Relation, std::int32_t RecNo)>;

// Access-rights bits of a table (the relation's rights word).
constexpr std::uint16_t tarAppend = 1;
constexpr std::uint16_t tarEdit = 2;
constexpr std::uint16_t tarDelete = 4;
constexpr std::uint16_t tarIndex = 8;
constexpr std::uint16_t kRightExclusive = 0x100;
constexpr std::uint16_t kRightWriteDirectory = 0x200;
constexpr std::uint16_t kRightNoLockFile = 0x400;

class TVuvBaseTable : public TVuvRelation, private IVuvLockGate {
 public:
  // The lowest index number and the highest one a table of a level hands out.
  static constexpr TVuvIndexNo kMaxIndexNo = 50;
  // Idle time after which the unlock thread lowers the lock-file lock.
  static constexpr std::uint32_t kUnlockDelay = TVuvLazyLock::kUnlockDelay;
  // A change that returned success reaches the table's files within this time (twice it at
  // most), however busy the session stays: the operation that ends after it writes them.
  static constexpr std::uint32_t kWriteWindow = 50;
  // The names (without the folder) of the files in Dir that are the table Stem's own index and
  // full-text index files from level 6 on: "<Stem>!<index>.tdbi" and ".tdbf"; a further "!"
  // names a file of one of its relation tables, which is left out.
  static std::vector<String> OwnIndexFileNames(ZazFileSystem& Fs, const String& Dir, const String& Stem);

  explicit TVuvBaseTable(TVuvServices* Services);
  ~TVuvBaseTable() override;

  // ---- Files, creation, opening and closing -------------------------------------------
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value);
  void SetLevel(std::int16_t Value) {
    FLevel = Value;
    forgetKeyColumns();
  }
  void SetCapacity(std::int32_t Value) { FCapacity = Value; }
  void SetCollationName(const String& Value);
  String GetCollationName() const;
  void SetEncryptionMethod(TVuvEncryptionMethod Value);
  TVuvEncryptionMethod EncryptionMethod() const;
  void SetKey(const String& Value) { FCryptor->SetKey(Value); }
  const String& Key() const { return FCryptor->Key(); }
  ZazFileSystem* FileSystem() const { return FDataFile ? FDataFile->FileSystem() : nullptr; }
  std::int64_t StorageSize() const { return FDataFile ? FDataFile->StorageSize() : 0; }
  std::int32_t CandidateKeyCount() const { return FKeyDefs.Count(); }
  std::int32_t GetCandidateKeyCount() const { return FKeyDefs.Count(); }
  // The table's candidate key Index (0-based; the list's range error outside).
  TVuvCandidateKeyDef* GetCandidateKeyDef(int Index) const {
    return dynamic_cast<TVuvCandidateKeyDef*>(FKeyDefs.Items(Index));
  }
  String PhysicalDirectory();

  // Creates the table's files from the columns added so far; the lists are copied.
  std::int16_t NewFile(ZazFileSystem* FileSystem, const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* KeyDefs,
                       const TVuvNamedDefs* ForeignKeyDefs);
  std::int16_t OpenRelationFiles(bool Force) override;
  std::int16_t Setup(bool Force) override;
  // Says that Setup follows the next opening at once (or the table is closed): the read lock
  // the opening took in the lock file is then kept for the set-up's index openings instead of
  // being given up and taken again. Without it an opened table holds no lock-file lock.
  void SetSetupFollows(bool Value) { FSetupFollows = Value; }
  // Says that the caller found the data file under FileName just before the next opening,
  // which then does not look for it again (a file gone meanwhile fails at its open).
  void SetFileJustFound(bool Value) { FFileJustFound = Value; }
  // Says that the caller, just before the next opening, found no redo log of the table's name
  // (of any level) in the data file's folder: the set-up that follows does not look again for
  // a leftover log, unless a dead session was cleared meanwhile.
  void SetLogAbsentAtOpen(bool Value) { FLogAbsentAtOpen = Value; }
  std::int16_t CloseRelationFiles() override;
  std::int16_t Rename(const String& NewName);
  std::int16_t AddColumn(const String& Name, std::int8_t ColumnType, std::int32_t Size, std::uint16_t Options,
                         const String& ColumnText, const String& RangeOrFormula);
  void AddCheck(std::unique_ptr<TVuvCheckDef> Check);
  std::int16_t AddIndex(const TVuvSortDef& IndexDef);
  // The indexes of keys, record ids, link columns and foreign keys, found or registered
  // (raises EVuvEngine).
  void InitSystemIndexes();
  void GetFileNames(TStringList& FileList);
  void ResetColumnDefs() override;
  // True when a relation column's pair table has that file name (any case).
  bool HasRelTable(const String& RelTableName);
  // "Markierung" -2 (bookmarks), "Nummer" -1 (record numbers), else the number of the index
  // of that name.
  std::int16_t DecodeAccessName(const String& Access);
  std::int16_t OpenForTranslate() override;
  void WriteVersion() {}
  // The table's second listener list: kept, never called by the table.
  void AddListener(TVuvRecordChangeEvent Listener) { FListeners.push_back(std::move(Listener)); }
  void RemoveListener(const TVuvRecordChangeEvent& Listener);
  std::size_t ListenerCount() const { return FListeners.size(); }
  // Opens a foreign key's parent table that is not open yet (the catalog installs it, with
  // the rights and Force of the table's own opening): its relation index, or a negative code.
  using ParentTableOpener = std::function<TVuvRltnIdx(const String& ParentTableName)>;
  void setParentTableOpener(ParentTableOpener Opener) { FParentTableOpener = std::move(Opener); }
  TVuvDataFile* DataFile() const { return FDataFile.get(); }
  TVuvMemoFile* Memo() const { return FMemo.get(); }
  TVuvBlobFile* Blob() const { return FBlob.get(); }
  TVuvLockFile* LockFile() const { return FLockFile.get(); }
  TVuvRedoLog* RedoLog() const { return FRedoLog.get(); }
  TVuvRecordChangeEvent OnRecordChange;

  // ---- Relation properties ------------------------------------------------------------
  bool Active() override { return FDataFile && FDataFile->IsOpen(); }
  bool ReadOnly() override { return (FRights & 0x0F) == 0; }
  bool Exclusive() override { return (FRights & kRightExclusive) != 0; }
  String FullName() override;
  String Name() override;
  std::int16_t Level() override { return FLevel; }
  std::int32_t RecordSize() override;
  std::int32_t RecordCount() override { return FDataFile ? FDataFile->RecordCount() : 0; }
  std::int32_t ConstraintCount() override { return FChecks.Count(); }
  TVuvCheckDef* GetConstraint(int Index) override;
  std::int32_t IntegrityRuleCount() override { return FForeignKeyDefs.Count(); }
  TVuvForeignKeyDef* GetIntegrityRule(int Index) override;
  String GetFileFolder(TVuvIndexKind Kind) override;
  TVuvEncryption* GetEncryption() override { return FCryptor->Encryption(); }
  ZazFileSystem* GetIndexFileSystem(TVuvIndexKind Kind) override;
  TVuvSortDef* GetNativeSortDef() override { return FNativeSortDef.get(); }
  std::int32_t GetCapacity() override { return FCapacity; }
  String GetBlobBaseDir(std::int16_t FieldNo) override;
  bool IsSameTableName(const String& TableName) override;

  // ---- Table locks and edit locks -----------------------------------------------------
  std::int16_t BeginRead(bool Wait) override;
  std::int16_t BeginUpgrade(bool Wait) override;
  std::int16_t BeginWrite(bool Wait) override;
  std::int16_t BeginExclusive() override;
  std::int16_t EndRead() override;
  std::int16_t EndUpgrade() override;
  std::int16_t EndWrite() override;
  std::int16_t EndExclusive() override;
  void BeginIndexBuild() override;
  void EndIndexBuild() override;
  // Lowers the lock-file lock of a table idle for 10 ms; called by the unlock thread. The
  // table's locking is tried Tries times, 5 ms apart; a table still busy is left as it is.
  void CheckUnlock(std::uint32_t Ticks, int Tries = 3);
  std::int16_t CheckUpdate() override;
  void UpdateTable(std::int64_t TableChangeCount, std::int32_t RecordCount, std::int16_t IndexCount) override;
  // Read on the table's own thread without the locking mutex: only that thread changes the
  // counts, and the unlock thread lowers nothing while an operation runs. A write error
  // waiting to be reported sends the step through BeginRead, which reports it.
  // A table of this session's own whose files go when it closes (a statement's temporary
  // result): its pages are written when its write lock is lowered, but never synced to the
  // disk, since no other session reads them and nothing is left of them after a crash.
  void SetDisposable(bool Value) { FDisposable = Value; }
  bool Disposable() const { return FDisposable; }
  bool ReadLockHeld() override {
    return FLock.Operations() > 0 && FLock.ReadLocks() + FLock.UpgradeLocks() + FLock.WriteLocks() > 0 &&
           FWriteError == 0;
  }
  bool WriteLockHeld() override { return NestedInWrite(); }
  std::uint64_t LockEpoch() override { return FLockEpoch; }
  std::int16_t CountReadLocks() override { return static_cast<std::int16_t>(FLock.ReadLocks()); }
  std::int16_t CountWriteLocks() override { return static_cast<std::int16_t>(FLock.WriteLocks()); }
  std::int16_t CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  // What CheckEdit answers, without taking the edit lock (nothing is written): 0 when the
  // record may be changed, else errRecordBeingEdited.
  std::int16_t TestEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor);
  std::int16_t SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) override;
  std::int16_t EndEdit(std::int32_t RecordNo) override;
  std::int16_t NetUsers() override;
  std::int16_t GetUsage(TVuvTableUsage& TableUsage);
  // The lock this session holds in the lock file (tltNone without one).
  TVuvTableLockType UnlockAction() const { return FLock.Held(); }
  // How often the write window has written the table's pages so far (for inspection).
  std::uint32_t WindowWrites() const { return FWindowWrites; }
  // Writes the modified pages of every file of the table; when the table's files are to be
  // made durable (lowering a write lock) they are synced to the disk afterwards.
  std::int16_t Flush(std::int32_t NewFileSize) override;
  void Undo() override;

  // ---- Index files --------------------------------------------------------------------
  std::int16_t InitIndex(const String& IndexName, TVuvSortDef* IndexDef) override;
  TVuvIndexFile* GetIndexFile(TVuvIndexNo Index) override;
  void RemoveInd(TVuvIndexNo IndexNo) override;
  void MoveIndex(TVuvIndexNo IndexNoFrom, TVuvIndexNo IndexNoTo) override;
  void IndexAdded() override;
  void IndexListChanged(TVuvIndexNo IndexNo) override;
  std::int16_t WriteIndNames(bool NewFile);
  std::int16_t DeleteIndex(TVuvIndexNo IndexNo);
  std::int16_t RenameIndex(TVuvIndexNo IndexNo, const String& NewName);
  std::int16_t NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                        const TVuvProgressFunc& ProgFun) override;
  String GetRealIndexName(const String& IndexName) override;
  using TVuvRelation::FindIndex;
  TVuvSortNo FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) override;
  std::int16_t CalcSysIndexDef(TVuvIndexNo, const String&) { return 0; }
  // The highest index number a table of this level hands out.
  TVuvIndexNo MaxIndexNo() { return FLevel >= 4 ? 49 : 14; }

  // ---- Full-text indexes, numbered from 1 (VuvBaseTableFulltext.cpp) ---------------------
  // Creates the file of a new full-text index over Fields (column names joined by ",") with
  // the dictionary table Dictionary and fills it; the index number, or a negative error.
  std::int16_t NewFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                const String& Separators, const TVuvProgressFunc& ProgFun);
  // NewFullTextIndex, then opens the index: 0, -18 or -32.
  std::int16_t CreateFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                   const String& Separators, const TVuvProgressFunc& ProgFun);
  std::int16_t DeleteFulltextIndex(std::int16_t IndexNo);
  // Refills the index from every record, applying its changes in batches of 10000 words.
  std::int16_t RefreshFullTextIndex(std::int16_t IndexNo, const TVuvProgressFunc& ProgFun);
  std::int16_t RefreshAllFulltextIndexes();
  // Opens the index on demand (its file, its columns' names and its dictionary).
  bool CheckFullTextIndexOpen(std::int16_t IndexNo);
  TVuvFulltextIndex* GetFullTextIndex(std::int16_t IndexNo) const;
  std::int16_t FullTextIndexCount() const { return static_cast<std::int16_t>(FFullTextIndexes.size()); }
  String FullTextIndexFileName(const String& IndexName) const;
  std::int16_t SearchFullText4(const TVuvColumnArray& Columns, const String& SearchExpression,
                               TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                               const TVuvProgressFunc& ProgressFun);
  // Below level 4: searches through the keyword table and pair table of the relation column
  // RelationName (VuvBaseTableRelFullText.cpp); Mode 6 keeps only the hits, Mode 1 takes the
  // hits over. 0, or a negative code.
  std::int16_t SearchFullText3(const String& RelationName, const String& SearchExpression,
                               TVuvFulltextResult* FulltextResult, std::int16_t Mode);

  // ---- Record access through the data file ---------------------------------------------
  std::int32_t GetFirstRecordNo() override;
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override;
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override;
  std::int32_t GetLastRecordNo() override;
  std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) override;
  bool CanRealDelete() override;
  std::int32_t ReadNextRecordId() override;
  std::int32_t GetBlobLength(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int32_t GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int16_t ReadMemoString(std::int16_t FieldNo, std::int32_t BlockIdx, std::int32_t MaxLen, bool SupressCrLf,
                              AnsiString& MemoStr) override;
  std::int16_t GetBlobType(std::int16_t FieldNo, std::int32_t BlockIdx) override;
  std::int16_t ReadBlobData(std::int16_t FieldNo, std::int32_t BlockIdx, AnsiString& BlobData) override;
  std::int16_t ReadBlobDataWide(std::int16_t FieldNo, std::int32_t BlockIdx, String& BlobData) override;
  // Records the failure Result (negative) of a read of the memo file (Memo) or the blob file as
  // the session's last error: a damaged storage with the table's name, a read error with the
  // file's name. Answers Result.
  std::int16_t ChainReadFailed(std::int16_t Result, bool Memo);

  // ---- Record operations of the relation (VuvBaseTableChanges.cpp; the full-text ones in
  // VuvBaseTableFulltext.cpp).
  std::int16_t Check(TVuvRelation* ReportRelation, const TVuvProgressFunc& ProgFun) override;
  std::int32_t ClearDat() override;
  std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) override;
  std::int16_t SetAutoNum(std::uint8_t* RecBuffer) override;
  std::int16_t AdjustRecordId(std::uint8_t* RecBuffer) override;
  void CancelAutoNum(std::int32_t RecordId) override;
  std::int16_t InitRecord(std::uint8_t* RecBuffer, bool Preset) override;
  std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) override;
  std::int16_t DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) override;
  std::int16_t DeleteStoredRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) override;
  std::int16_t BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) override;
  std::int16_t WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) override;
  std::int16_t WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) override;
  std::int16_t WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) override;
  std::int16_t DoGetLinkString(std::int32_t RecordId, String& Str) override;
  std::int16_t FindFtIndexNo(const TVuvColumnNoList& ColumnNos) override;
  std::int16_t GetFullTextIndexNo(const String& IndexName) override;
  std::int16_t SearchFullText(const TVuvColumnArray& Columns, const String& SearchExpression,
                              TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                              const TVuvProgressFunc& ProgressFun) override;

  // ---- Full text of the older levels through a keyword table and a pair table
  // (VuvBaseTableRelFullText.cpp) -------------------------------------------------------------
  // Turns one of the two link indexes of a pair table (link index 1 or 2) into a fast link
  // index: the link, the other side's record number and, with MaskNr, a 16-bit mask; the
  // index is built again. -13 for any other index.
  std::int16_t CreateFastRelIndex(TVuvIndexNo IndexNo, std::uint16_t MaskNr);

  // ---- Record changes, transactions, checking and repair (VuvBaseTableChanges.cpp) ------
  std::int16_t ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer, TVuvBlobDataList& Blobs,
                             std::int32_t RecNo, bool OrigIsStored = false) override;
  // Whether the data file holds a record of that number (a tree file numbers its records by
  // record id, with gaps).
  bool RecordExists(std::int32_t RecNo) override;
  std::int32_t FindRecordNo(std::int32_t RecNo) override;
  std::int16_t SetNextRecordId(std::int32_t Value);
  void RecalcAutoInc();
  std::int64_t GetMemoStorageSize() const { return FMemo ? FMemo->FileSize() : 0; }
  std::int64_t GetBlobStorageSize() const { return FBlob ? FBlob->FileSize() : 0; }
  bool IsMemoDamaged() const { return FMemo && FMemo->Damaged(); }
  bool IsBlobDamaged() const { return FBlob && FBlob->Damaged(); }
  // Undoes the changes logged in the redo log and deletes it; 0 or the first failure. A
  // failing step leaves the log cut to the actions not yet undone, for the next open.
  std::int16_t UndoModifications();
  // Ends the transaction: the log is deleted.
  std::int16_t CommitModifications();
  // Rebuilds every index file from the records (needs the index right).
  std::int16_t RegenIndex(const TVuvProgressFunc& ProgFun);
  std::int16_t CreateUserIndex(const String& IndexName, const String& IndexSpec, bool Unique, std::int32_t Capacity,
                               const TVuvProgressFunc& ProgFun);
  // Checks a memo (DataType 7) or blob (11, 19) file block by block and writes its findings
  // into Relation: 0, 2 (no such storage), 8 (damaged), the code of the worst problem, or a
  // negative error.
  std::int16_t CheckBlockedBinaryFile(TVuvRelation* Relation, std::int16_t DataType, TVuvBlockedBinaryFile* File);

 protected:
  // ---- Record changes (VuvBaseTableChanges.cpp) --------------------------------------------
  class ChangeSteps;
  class HeldLocks;
  // The reusable memory of a change in progress: its reversing steps, the bytes they keep,
  // record images and index items. A change whose integrity rules change this table again
  // runs one level deeper with the next set, so that a table allocates nothing per change
  // once it has made a change of that size.
  struct ChangeScratch {
    enum class Kind : std::uint8_t { Call, RemoveItem, AddItem, ReplaceItem, WriteRecord, InsertRecord, DeleteRecord };
    struct Step {
      Kind What;
      TVuvIndexFile* File;
      std::int32_t No;
      std::uint32_t Offset, Size, Offset2, Size2;
    };
    std::vector<Step> Steps;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::function<void()>> Calls;
    std::vector<std::uint8_t> Stored, Last;
    std::array<std::vector<std::uint8_t>, 3> Items;
  };
  // WaitUpgrade for a change that takes the write lock next (see AcquireUpgradeForWrite).
  std::int16_t WaitUpgradeForWrite();
  std::int16_t BeginUpgradeAs(bool Wait, bool WriteFollows);
  // The number a new record will have, assigning a record id first in a tree data file.
  std::int32_t NumberForAppend(std::uint8_t* RecBuffer);
  // Unique keys, checks and foreign keys of a record with number N (Own: a second number
  // that counts as the record itself).
  std::int16_t TestRecord(const std::uint8_t* RecBuffer, std::int32_t N, std::int32_t Own, ChangeSteps& Steps);
  std::int16_t TestUniqueKeys(const std::uint8_t* RecBuffer, std::int32_t N, std::int32_t Own, ChangeSteps& Steps);
  // The index item of a record: its size in bytes, or a negative error.
  std::int32_t IndexItemOf(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo,
                           PVuvLongIndexInfo Item);
  std::int16_t AddRecordToIndexes(const std::uint8_t* RecBuffer, std::int32_t RecNo, ChangeSteps& Steps);
  std::int16_t RemoveRecordFromIndexes(const std::uint8_t* RecBuffer, std::int32_t RecNo, ChangeSteps& Steps);
  // DeleteRecord and DeleteStoredRecord: IsStored when RecBuffer holds the record as stored.
  std::int16_t deleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo, bool IsStored);
  std::int16_t MoveRecordInIndexes(const std::uint8_t* OldRec, std::int32_t OldNo, const std::uint8_t* NewRec,
                                   std::int32_t NewNo, ChangeSteps& Steps);
  std::int16_t AddIndexItem(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo, ChangeSteps& Steps);
  std::int16_t RemoveIndexItem(TVuvIndexFile* File, const std::uint8_t* RecBuffer, std::int32_t RecNo,
                               ChangeSteps& Steps);
  // Writes the values of Blobs as new chains into the record; the chains the record held
  // before are collected in OldChains (to be freed once the change has succeeded).
  std::int16_t WriteChains(std::uint8_t* RecBuffer, const TVuvBlobDataList& Blobs, ChangeSteps& Steps,
                           std::vector<std::pair<std::int16_t, std::int32_t>>* OldChains);
  std::int32_t WriteChain(std::int16_t FieldNo, std::int32_t BlockIdx, const TVuvBlobData& Value);
  void FreeChain(std::int16_t FieldNo, std::int32_t BlockIdx);
  // The memo, blob and wide-memo values of a record (all such columns, or those of Only).
  std::int16_t ReadChains(const std::uint8_t* RecBuffer, const TVuvBlobDataList* Only, TVuvBlobDataList& Values);
  bool Logging() const;
  // Undoes the action the log read last; the numbers of the records it wrote go to Written.
  std::int16_t UndoAction(std::vector<std::int32_t>& Written);
  // A fingerprint of the record count and of the records RecordNos as they are now.
  std::uint64_t RecordsFingerprint(const std::vector<std::int32_t>& RecordNos);
  // Leaves out the actions that the mark of an earlier rollback says are undone, when the
  // records that rollback wrote are still as it left them (its pages reached the disk).
  void SkipUndoneActions();
  // Sets the memo and blob files salvaging (see TVuvBlockedBinaryFile::SetSalvaging) as far
  // as they can; whether any is.
  bool SetChainsSalvaging(bool Value);
  // Frees every block of the salvaging memo and blob files that no record's chain holds.
  std::int16_t RebuildChainFreeLists();
  // Puts the chains the memo and blob files hold on their free lists and writes those pages;
  // false when a write failed. Only once the records that held the chains are on the disk.
  bool ReleaseHeldChains();
  // Writes and syncs a rollback's pages: the memo and blob files before the data file.
  bool WriteUndonePages();
  // Syncs the file of one storage of the table; true for a storage that is not open.
  static bool SyncStorage(TVuvClientStorage* Storage);
  // Reads the whole log once and checks every logged action before anything is undone: its
  // record number, and that its record image decodes (texts within their columns, no value a
  // record cannot hold). False at the first one that fails, the log positioned at its end again.
  bool RedoLogIsSound();
  void WriteCheckRow(TVuvRelation* Report, std::int32_t Kind, const String& ObjectName, std::int32_t Severity,
                     const String& Message);
  std::int16_t RecordError(const Exception& E);

  // ---- Full-text upkeep (VuvBaseTableFulltext.cpp) ------------------------------------------
  // Registers a full-text index object under the first free number; the number.
  std::int16_t RegisterFullTextIndex(const String& IndexName);
  void RemoveFullTextIndex(std::int16_t IndexNo);
  // Finds or opens the dictionary table and gives the index an accessor on it; 0 or -88.
  std::int16_t AttachDictionary(TVuvFulltextIndex& Index);
  std::int16_t ResolveFullTextColumns(TVuvFulltextIndex& Index);
  bool HasFullTextIndexes() const;
  // Opens every full-text index for an upkeep; 0 or the first failure (recorded).
  std::int16_t OpenFullTextIndexes();
  bool InFullTextIndex(std::int16_t FieldNo) const;
  // The texts a record gives its full-text indexes: string and wide-string columns from the
  // record, memo, blob and wide-memo columns from Chains.
  void CollectFullTextTexts(const std::uint8_t* RecBuffer, const TVuvBlobDataList& Chains, TVuvBlobDataList& Texts);
  // The memo, blob and wide-memo values of a record's columns that some full-text index holds.
  std::int16_t ReadFullTextChains(const std::uint8_t* RecBuffer, TVuvBlobDataList& Values);
  // Applies the collected changes of every open full-text index; 0 or the first failure.
  std::int16_t ApplyFullTextChanges();
  // Drops the collected changes of every full-text index.
  void DropFullTextChanges();
  // Whether another full-text index of the session's open tables uses the dictionary.
  bool DictionaryShared(const TVuvFulltextIndex& Index);
  // Writes and syncs what this session changed in the dictionary tables of the open full-text
  // indexes; false when one of them fails.
  bool WriteDictionaries();
  // Fills every full-text index again from the records when a dead writer may have left them
  // behind (FFullTextRefillPending); a refill that fails stays pending.
  void RefillAfterDeadWriter();
  // RefreshFullTextIndex; KeepWords leaves the dictionary's words in place (else they go unless
  // another index of the session's tables uses the dictionary).
  std::int16_t RefillFullTextIndex(std::int16_t IndexNo, const TVuvProgressFunc& ProgFun, bool KeepWords);

  // Holds the table's locking mutex for a scope.
  class Locking {
   public:
    explicit Locking(TVuvBaseTable& Table) : FTable(Table) { FTable.EnterLocking(); }
    ~Locking() { FTable.LeaveLocking(); }
    Locking(const Locking&) = delete;
    Locking& operator=(const Locking&) = delete;

   private:
    TVuvBaseTable& FTable;
  };
  // The locking taken only between operations: inside one (counted) the unlock thread keeps
  // off the lock file anyway, so the record edit locks, direct reads and a delete's record move
  // take it only when no operation is counted.
  class LockingBetweenOperations {
   public:
    explicit LockingBetweenOperations(TVuvBaseTable& Table)
        : FTable(Table.FLock.Operations() == 0 ? &Table : nullptr) {
      if (FTable != nullptr) FTable->EnterLocking();
    }
    ~LockingBetweenOperations() {
      if (FTable != nullptr) FTable->LeaveLocking();
    }
    LockingBetweenOperations(const LockingBetweenOperations&) = delete;
    LockingBetweenOperations& operator=(const LockingBetweenOperations&) = delete;

   private:
    TVuvBaseTable* FTable;
  };
  void EnterLocking();
  void LeaveLocking();
  // Lowers the lock-file lock to what the counters need, flushing and syncing first when a
  // write lock is lowered. A failed flush keeps the lock and leaves FWriteError.
  void ApplyPendingLowerLock();
  // The gate of the lazy lock: the lock file, and the durable write before a write lock goes
  // (a failure leaves FWriteError).
  bool HasLockFile() override;
  // The lock file's LockTable; a lock file that cannot be entered or written refuses.
  bool LockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock, bool Immediate) override;
  void UnlockTable(TVuvTableLockType FromLock, TVuvTableLockType ToLock) override;
  bool LockExclusive() override;
  bool WriteDurably() override;
  // A failed flush of an earlier lowering is reported once, by the next Begin of any kind:
  // records it and answers its negated code, or 0 when there is none.
  std::int16_t TakeWriteError();
  // Counts an operation (a Begin and its End) as ended.
  void EndOperation();
  // Whether this session is inside an operation under its write lock, with no write error
  // waiting: a further upgrade or write lock is then only counted up and down again, which
  // changes nothing, so a change there takes none (see HeldLocks).
  bool NestedInWrite() const {
    return FLock.WriteLocks() > 0 && FLock.Operations() > 0 && FWriteError == 0;
  }
  // A change made under a write lock still held: it is unwritten, and the pages are written
  // once a write window has passed since the first unwritten change (see WriteWhileHeld).
  void EndNestedChange();
  // A session that keeps its write lock through many changes (a statement, a batch under one
  // lock) writes its pages once a write window has passed since the first unwritten change,
  // as the end of an operation does; the clock is read every 64th change only. Under the
  // locking mutex.
  void WriteWhileHeld();
  // Gives the lock-file lock up when it is more than the counters need and others wait.
  void YieldToWaiters();
  // After a lock was taken anew in the lock file: true when another session wrote meanwhile.
  bool ChangeTest();
  void ReloadAfterChange();
  // Writes the table's modified pages into its files (inside a container: commits them
  // there), without syncing; a session that keeps its write lock does this every write
  // window, so a crash of its process loses at most the last window.
  void WriteWindow();
  // A dead session held the write lock: its last pages may have reached the files half, so
  // every index is built again from the records.
  // Holds the lock that came with the log-in, then takes the opening's read lock (or raises).
  void HoldLockOfLogIn(bool Reading);
  void RepairAfterDeadWriter();
  // Deletes the index files of this table that none of its indexes names (see the source).
  void RemoveUnnamedIndexFiles();
  // A tree-organised data file outside a container writes every flush of several pages
  // through a page journal beside it ("<table>.tdbp"), so that a writer killed between the
  // page writes leaves the file as before or as after that flush. Attaches the journal to the
  // open data file (and, for a new file, drops a journal of an earlier table of the name).
  void AttachPageJournal(bool NewFile);
  // Replays the journal a writer that died in the middle of a flush left complete: its pages
  // are written in place again, and the indexes are built again as after any dead writer.
  // Only while no live writer can be flushing: under a lock-file lock that excludes writers,
  // or alone. Answers whether it replayed one.
  bool ReplayPageJournal();
  // The last session of the table deletes a finished journal as it leaves.
  void DiscardPageJournal();
  // Creates the redo log of a transaction when one is needed; false when it cannot be made.
  bool EnsureRedoLog();
  // Rolls back a log that a session which died left behind: 0, or the negated error recorded
  // (a log that fails its check is not applied: error 2 naming the log, and the table stays
  // without write access until it opens again).
  std::int16_t RollBackLeftoverLog();
  // Takes over the write lock a dead session left orphaned (while this session holds no
  // lock), undoes its transaction and lowers the lock; false when there was none to take.
  bool UndoDeadWriter();
  // The error of a lock the lock file refused: the undo's own when a dead writer's undo failed
  // on the way, else the table is locked.
  std::int16_t LockRefused();
  // Under a write lock taken over from a dead session: repairs, undoes its log and, once
  // that is done, lets the lock go as any other.
  std::int16_t UndoTakenOverWrite(bool FreshLock);
  std::unique_ptr<TVuvClientStorage> NewStorage(ZazFileSystem* FileSystem, const String& Name,
                                                ZazCryptor* Cryptor = nullptr);
  bool MakeCryptor();
  std::int16_t OpenMemoAndBlob(bool Force);
  // The memo and blob files, either of them null when the table has none.
  std::array<TVuvBlockedBinaryFile*, 2> ChainFiles() const { return {FMemo.get(), FBlob.get()}; }
  // Whether the table's files live in a single-file database.
  bool InContainer() const;
  // Gives a memo or blob file the table's level and cipher, and holds its freed chains
  // outside a container.
  void PrepareChainFile(TVuvBlockedBinaryFile& File);
  void CloseFiles();
  void RebuildNativeOrder();
  bool FirstRecordIsSound(const std::uint8_t* Record);
  String LockFileBaseName();
  String RedoLogBaseName();
  String TableFileName(const String& Extension) const;
  void RegisterIndexNames();
  // Drops the temporary indexes that no listener uses.
  void RemoveUnusedTempIndexes();
  // Finds the child index, the parent table among the session's relations and its index
  // for every foreign key (6 or 184 when one is missing).
  void ResolveForeignKeys();
  TVuvIndexNo RegisterSystemIndex(const String& Name, std::unique_ptr<TVuvSortDef> Def);
  std::int16_t FreeIndexNo();
  // Syncs every open file of the table to the disk; false when one of them fails.
  bool SyncFiles();
  // Calls Visit for every file of the table that is there: the data file, the memo and blob
  // files, then every open index file and every open full-text index. A Visit that answers
  // false stops the round, which then answers false.
  template <typename Visit>
  bool ForEachFile(Visit&& V) {
    auto visit = [&V](auto& File) {
      if constexpr (std::is_void_v<decltype(V(File))>) {
        V(File);
        return true;
      } else {
        return static_cast<bool>(V(File));
      }
    };
    if (FDataFile && !visit(*FDataFile)) return false;
    if (FMemo && !visit(*FMemo)) return false;
    if (FBlob && !visit(*FBlob)) return false;
    for (auto& f : FIndexFiles)
      if (f && f->IsOpen && !visit(*f)) return false;
    for (auto& ft : FFullTextIndexes)
      if (ft && ft->IsOpen() && !visit(*ft)) return false;
    return true;
  }

  String FFileName;
  std::int16_t FLevel = 6;
  std::int32_t FCapacity = 0;
  String FCollationName;
  std::unique_ptr<ZazCryptor> FCryptor;
  bool FBadEncryptionMethod = false;
  TVuvNamedDefs FKeyDefs;
  TVuvNamedDefs FChecks;
  TVuvNamedDefs FForeignKeyDefs;
  std::unique_ptr<TVuvSortDef> FNativeSortDef;
  std::unique_ptr<TVuvDataFile> FDataFile;
  std::unique_ptr<TVuvRedoLog> FRedoLog;
  bool FRollingBack = false;
  // The next rollback salvages memo and blob files and reads its log as maybe ahead of the
  // pages: a process died while its transaction's or its rollback's pages were written.
  bool FSalvageChains = false;
  // While such a rollback runs (see UndoModifications): its undone actions leave the indexes
  // alone, which are built again from the records at its end, and the number of actions its
  // log held, which bounds how far from the end a record moved into a gap may still stand.
  bool FIndexesAfterUndo = false;
  std::int32_t FUndoActions = 0;
  // A dead writer's undo failed during the lock wait now ending (see LockRefused).
  bool FUndoFailed = false;
  // A dead session's slot was cleared: its redo log waits to be rolled back.
  bool FLeftoverLogPending = false;
  // See SetSetupFollows.
  bool FSetupFollows = false;
  // See SetFileJustFound.
  bool FFileJustFound = false;
  // See SetLogAbsentAtOpen.
  bool FLogAbsentAtOpen = false;
  // Set up and able to write: a lock wait stopped by a dead session's orphaned write lock
  // takes it over and undoes its transaction (see UndoDeadWriter).
  bool FUndoesDeadWriters = false;
  // The dead session held the write lock: the indexes wait to be built again.
  bool FRepairPending = false;
  // The full-text indexes wait to be filled again after a dead writer (see RefillAfterDeadWriter).
  bool FFullTextRefillPending = false;
  // The data file's page journal (see AttachPageJournal): its name and file system, while
  // the data file has one.
  String FPageJournalName;
  ZazFileSystem* FPageJournalFs = nullptr;
  // Changes since the last flush, and the tick of the first of them.
  bool FUnwritten = false;
  std::uint32_t FUnwrittenSince = 0;
  std::uint32_t FWindowWrites = 0;
  // Changes ended under a write lock still held (see WriteWhileHeld).
  std::uint32_t FHeldChanges = 0;
  std::vector<TVuvRecordChangeEvent> FListeners;
  ParentTableOpener FParentTableOpener;
  std::int32_t FFlushCounter = 0;
  // One set per nesting level of the changes in progress (see ChangeScratch).
  std::vector<std::unique_ptr<ChangeScratch>> FChangeScratch;
  std::size_t FChangeDepth = 0;
  std::unique_ptr<TVuvMemoFile> FMemo;
  std::unique_ptr<TVuvBlobFile> FBlob;
  std::array<std::unique_ptr<TVuvIndexFile>, kMaxIndexNo + 2> FIndexFiles;  // numbers -1..50
  // Full-text indexes by number - 1; an empty entry is a free number.
  std::vector<std::unique_ptr<TVuvFulltextIndex>> FFullTextIndexes;

  std::int32_t FEditLocks = 0;
  ZazCriticalSection FLockingMutex;
  std::int32_t FLockingMutexCounter = 0;
  std::unique_ptr<TVuvLockFile> FLockFile;
  // The session's lazy table lock: its counts and the lock it holds in the lock file.
  TVuvLazyLock FLock;
  // Nesting of BeginIndexBuild; the lock-file lock is held while it is above 0.
  std::int32_t FIndexBuilds = 0;
  // The error number of a failed flush not yet reported (0: none).
  std::int16_t FWriteError = 0;
  bool FDisposable = false;
  // Counts the locks taken anew from the lock file and the reloads of others' changes (see
  // LockEpoch); starts at 1, since 0 means not known.
  std::uint64_t FLockEpoch = 1;
};
