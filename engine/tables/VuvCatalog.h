#pragma once
// The catalog of a session: the registry of everything the session has open in its database.
// It numbers the open relations (base tables, alias relations, result sets, temporary
// tables) with relation indexes 1 to 254, enters each into the process-wide relation list
// under its relation handle, opens table files on demand together with the tables they link
// to, closes what nobody uses any more, and takes part in the process's background thread that
// lowers the lock-file locks of tables that have been idle for 10 ms.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazCriticalSection.h"
#include "engine/storage/ZazObjectList.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAccessorSet.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvRelation.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"

class TVuvCatalog;

// A chain of column references: 16 entries of a relation handle byte and a 16-bit column number.
using TDirektChain = std::array<std::uint8_t, 48>;

enum TVuvManagementLevel : std::uint8_t { tmlUnmanaged, tmlManaged };

// Which relation tables (of relation columns) go with a table that is created or deleted:
// none, all, or all but those of the listed column numbers.
enum TRelFieldsMode : std::uint8_t { rfmNone, rfmAll, rfmList };

class TVuvBaseTable;

// A catalog's part in the process's unlock thread, which lowers the locks of idle tables: every
// 5 ms one sweep over the base tables of each catalog that takes part. One thread serves every
// catalog of the process and stays (asleep while no catalog takes part) until the process ends,
// so that opening and closing a database neither starts nor ends a thread. A forked child has no
// thread of its parent: its first catalog starts one of its own.
class TVuvUnlockThread {
 public:
  static constexpr std::uint32_t kSweepInterval = 5;

  explicit TVuvUnlockThread(TVuvCatalog* Catalog) : FCatalog(Catalog) {}
  // Stops taking part and waits for a sweep of the catalog that is under way.
  ~TVuvUnlockThread();
  TVuvUnlockThread(const TVuvUnlockThread&) = delete;
  TVuvUnlockThread& operator=(const TVuvUnlockThread&) = delete;
  // Lets the catalog take part (starting the process's thread when none runs); a second call
  // does nothing.
  void Start();
  // Stops taking part: no sweep of the catalog begins after it, and one under way ends at its
  // next table. It does not wait.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until no sweep of the catalog is under way, nor (on a test's clock) the sleep the
  // thread was in: nothing the thread does on the catalog's behalf follows it.
  void WaitFor();
  // One sweep: reads the tick count once and offers it to every base table, each under the
  // relation-list lock. A table whose own locking is busy is left for the next sweep, so the
  // relation list is never held while sleeping.
  void Sweep();
  // Completed sweeps of the catalog (for watching the thread).
  std::uint64_t SweepCount() const { return FSweeps.load(std::memory_order_acquire); }

  class Shared;

 private:
  TVuvCatalog* FCatalog;
  // The process's thread taken part in (null before Start).
  Shared* FShared = nullptr;
  std::atomic<bool> FTerminated{false};
  std::atomic<std::uint64_t> FSweeps{0};
  // The last round of the thread's sweeps that swept the catalog (under the thread's mutex).
  std::uint64_t FRound = 0;
};

// One thing a restructuring could not carry over into the new table. A value of a memo or
// blob column whose stored chain could not be read: the record went over with that column
// empty (RecordNo its number in the old table, RecordId its record id or 0 without a
// record-id column, Object the column's name). A user index whose file could not be opened:
// the new table has no such index (RecordNo and RecordId 0, Object the index's name).
// Message says what was lost and why, in words.
struct TVuvAlterLoss {
  String Table;
  std::int32_t RecordNo = 0;
  std::int32_t RecordId = 0;
  String Object;
  String Message;
};

class TVuvCatalog : public TObject, public storage::TplCatalogLookup {
 public:
  static constexpr std::int32_t kDefaultCacheSize = 40960;

  explicit TVuvCatalog(TVuvServices* Services);
  // Does not close: the session closes the catalog first.
  ~TVuvCatalog() override;
  TVuvCatalog(const TVuvCatalog&) = delete;
  TVuvCatalog& operator=(const TVuvCatalog&) = delete;

  // ---- State and properties ------------------------------------------------------------
  // Opens the database at Location: the table registry of a managed database and its tables,
  // the page-cache share and the unlock thread. Registry tables that cannot be opened raise
  // EVuvEngine 9999 (the error is recorded in the session context).
  void Open();
  void Close();
  bool IsOpen() const { return FRelationListSync != nullptr; }

  const String& Location() const { return FLocation; }
  void SetLocation(const String& Value) { FLocation = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value) { FSharedReadOnly = Value; }
  bool DeepFlush() const { return FDeepFlush; }
  void SetDeepFlush(bool Value) { FDeepFlush = Value; }
  std::int32_t CacheSize() const { return FCacheSize; }
  void SetCacheSize(std::int32_t Value) { FCacheSize = Value; }
  TVuvManagementLevel DbManagementLevel() const { return FManagementLevel; }
  TVuvServices* Services() const { return FServices; }
  // While closed the stored key; while open the registry's key (managed) or empty.
  String Key();
  void SetKey(const String& Value) { FKey = Value; }
  std::int16_t Handle() const { return FServices->SessionHdl(); }
  bool IsSingleFile() const { return FServices->DatabaseType() == dbtSingleFile; }
  // Registered relations that are active.
  std::int32_t RelationCount();
  // The highest index whose entry holds a relation; 0 when none. Kept as relations come and
  // go, so loops over the registered relations stop there instead of at the last index.
  TVuvRltnIdx MaxRltnIdx() const { return FHighestRltnIdx; }
  TVuvEncryptionMethod DbEncryptionMethod();
  char16_t DecimalChar() const { return FServices->FDecimalChar; }
  void SetDecimalChar(char16_t Value) { FServices->FDecimalChar = Value; }
  const TVuvRltnIdxSet& LegalFiles() const { return FLegalFiles; }
  TVuvUnlockThread* UnlockThread() const { return FUnlockThread.get(); }
  // The default accessor set: one accessor per relation.
  TVuvAccessorSet* AccessorSet() const { return FAccessorSet.get(); }

  // ---- Lookups -------------------------------------------------------------------------
  TVuvRelation* GetRelation(TVuvRltnIdx RltnIdx) const {
    return RltnIdx <= 0 || RltnIdx > FRelations.Count() ? nullptr : FRelations.GetItem(RltnIdx - 1);
  }
  bool IsValidRltnIdx(TVuvRltnIdx RltnIdx) const { return GetRelation(RltnIdx) != nullptr; }
  bool IsActiveRltnIdx(TVuvRltnIdx RltnIdx) const;
  TVuvRltnIdx GetFreeRltnIdx() const;
  // The relation's default accessor.
  TVuvAccessor* GetAccessor(TVuvRltnIdx RltnIdx) const { return FAccessorSet->GetAccessor(RltnIdx); }
  TVuvRltnIdx FindRltnIdx(const String& RelationName) const;
  TVuvRelation* FindRelation(const String& RelationName) const { return GetRelation(FindRltnIdx(RelationName)); }
  // The standard table names of both are the same in any case ("Iktkonyv" is "IKTKONYV.tdbt").
  static bool IsTableNameEqual(const String& TableName1, const String& TableName2);
  TVuvRltnIdxSet GetCurrentRltnSet() const { return FLegalFiles; }
  std::int16_t CalcRltnHdl(TVuvRltnIdx RltnIdx) const;
  static TVuvRltnIdx GetRltnIdx(std::int16_t RltnHdl);
  bool FindField(const String& FieldName, const TVuvRltnIdxSet& RltnIdxSet, bool CaseSensitive, TVuvRltnIdx& RltnIdx,
                 std::int16_t& FieldNo);
  std::int32_t GetEnumValue(const String& Name, const TVuvRltnIdxSet& AllowedRltnIdxs, TVuvRltnIdx PrimaryRltnIdx);
  // Appends the names of the database's tables.
  void GetTableNames(TStringList& TableNames);

  // ---- Registration --------------------------------------------------------------------
  // Registers a relation the caller built (closing unneeded tables when no index is free);
  // the new index, or -94 when none can be freed. The catalog owns the relation from then on;
  // on failure the caller keeps it.
  TVuvRltnIdx AddRelation(std::unique_ptr<TVuvRelation>& Relation);
  void RegisterRelation(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvRelation> Relation);
  void FreeRelation(TVuvRltnIdx RltnIdx);
  void LockRelationList();
  void UnlockRelationList();

  // ---- Opening relations ---------------------------------------------------------------
  TVuvRltnIdx OpenTable(const String& StoragePath, const String& Key, std::uint16_t Rights, bool WithRelTables,
                        bool Force, bool Internal);
  TVuvRltnIdx TryOpenTable(const String& TableName, const String& Key, std::uint16_t Rights, bool WithRelTables,
                           bool MustBeWritable);
  std::int16_t OpenRelTables(TVuvRltnIdx RltnIdx);
  void OpenAllTables();
  TVuvRltnIdx OpenVirtualRelation(const String& Name, TVuvRelation* Base);

  // ---- Closing relations ---------------------------------------------------------------
  // -175 when the relation is still used (a second accessor, an alias over it, or a relation
  // column naming it); records nothing.
  std::int16_t CheckRelationInUse(TVuvRltnIdx RltnIdx);
  std::int16_t TryCloseRelation(TVuvRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  std::int16_t CloseRelation(TVuvRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  void CloseRelations(const TVuvRltnIdxSet& Relations);
  void CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem);
  std::int32_t CountVirtualRelations(TVuvRltnIdx RltnIdx);

  // ---- Link bindings -------------------------------------------------------------------
  void CheckFiles(TVuvRltnIdx Ab);
  void UncheckFiles(TVuvRltnIdx Ab);

  // ---- Link texts and relation sets ------------------------------------------------------
  // The link model of the open relations.
  TVuvAdlModel* AdlModel() const { return FAdlModel.get(); }
  // "Left[LeftColumn]=Right[RightColumn]".
  static String ComposeLink(const String& LeftTableName, const String& RightTableName, const String& LeftColumnName,
                            const String& RightColumnName);
  // Splits "Left[spec]=Right[spec]": each bracketed index text comes back as its tokens, each
  // followed by one blank; text after the right side is not examined. The table layer reads the
  // text itself (names as the procedural language writes them: plain, "{any text}" or "$name").
  // 0, or the negated code of the recorded error (56 for a token out of place).
  std::int16_t SplitLink(const String& EquateJoin, String& LeftTableName, String& RightTableName,
                         String& LeftIndexSpec, String& RightIndexSpec);
  // SplitLink, then both tables looked up and their specifications made index definitions.
  // A table that is not registered records error 88 and answers -88.
  std::int16_t ParseLink(const String& EquateJoin, TVuvRltnIdx& LeftRltnIdx, TVuvRltnIdx& RightRltnIdx,
                         std::unique_ptr<TVuvSortDef>& LeftIndexDef, std::unique_ptr<TVuvSortDef>& RightIndexDef);
  // FW with the ancestors of its members in the model, up to the one below the root.
  TVuvRltnIdxSet AllFiles(const TVuvAdlModel* AdlModel, const TVuvRltnIdxSet& FW) const;
  // RltnSet with the tables its members' link columns point to.
  TVuvRltnIdxSet LinkedRltnSet(const TVuvRltnIdxSet& RltnSet) const;

  // ---- Names for the procedural language's compiler -----------------------------------------
  TVuvRltnIdx findRelation(const String& TableName) override { return FindRltnIdx(TableName); }
  std::int32_t findColumn(TVuvRltnIdx RltnIdx, const String& Name, bool CaseSensitive,
                          const TVuvDataType*& ColumnType) override;
  bool findField(const String& Name, const TVuvRltnIdxSet& Available, bool CaseSensitive, std::int32_t& ColumnNo,
                 TVuvRltnIdx& RltnIdx, const TVuvDataType*& ColumnType) override;
  std::int32_t enumValue(const String& Name, const TVuvRltnIdxSet& Available, TVuvRltnIdx PrimaryRltnIdx) override {
    return GetEnumValue(Name, Available, PrimaryRltnIdx);
  }


  // ---- Locks over several relations, transactions and referential integrity -------------------
  // Read or write locks, with waiting, on the relations of a vector (a negative entry ends it,
  // a 0 entry is skipped): all or none. On a failure the locks taken so far are ended again,
  // last first, and the failure's code is returned.
  std::int16_t AcquireReadLocks(const TVuvRltnIdxVector& Relations);
  std::int16_t AcquireWriteLocks(const TVuvRltnIdxVector& Relations);
  // End one lock of each relation of the vector; always 0.
  std::int16_t ReleaseReadLocks(const TVuvRltnIdxVector& Relations);
  std::int16_t ReleaseWriteLocks(const TVuvRltnIdxVector& Relations);
  // The same over a set, members in ascending order; a failure ends the locks of the members
  // below it, highest first.
  std::int16_t WaitReadFiles(const TVuvRltnIdxSet& Files);
  std::int16_t WaitWriteFiles(const TVuvRltnIdxSet& Files);
  // End one lock of each member, ascending, stopping at the first non-zero result.
  std::int16_t EndReadFiles(const TVuvRltnIdxSet& Files);
  std::int16_t EndWriteFiles(const TVuvRltnIdxSet& Files);
  // True when every member of Files is a registered relation.
  bool TestFiles(const TVuvRltnIdxSet& Files) const;

  // -183 while a transaction runs; otherwise the session's isolation level becomes
  // read-committed and the base tables keep their changes undoable until EndTransaction.
  std::int16_t BeginTransaction();
  // Commits (or undoes) the changes of every active base table and ends the write lock each
  // table kept for the transaction. A relation still holding a read lock, or more than one
  // write lock, refuses with -170 and the transaction goes on. Otherwise every table is
  // committed or undone and every write lock released even when one of them fails; the
  // first failure is the result.
  std::int16_t EndTransaction(bool Commit);

  // Makes this catalog the judge of the relation's foreign keys and the executor of the
  // rules of the tables that refer to it.
  void BindIntegrityRules(TVuvRelation* Relation);
  // Before a child record is stored: its foreign-key columns all null, or a parent row with
  // that key exists (else -179). -6 when an index of the key cannot be opened.
  std::int16_t CheckReferentialIntegrity(TVuvRelation* Child, TVuvForeignKeyDef* ForeignKey,
                                         const std::uint8_t* Record);
  std::int16_t ExecuteInsertIntegrityRules(TVuvRelation*, const std::uint8_t*) { return 0; }
  // A parent row is deleted. With Restrict (before the delete) the no-action rules refuse
  // while a child row refers to it (-180), and a rule with an action this engine does not
  // carry out refuses with -52; without Restrict (after the delete) the cascading rules
  // delete the child rows, each child table under its write lock for the whole cascade.
  std::int16_t ExecuteDeleteIntegrityRules(TVuvRelation* Parent, bool Restrict, const std::uint8_t* Record);
  // A parent row is replaced; rules whose parent key did not change are skipped. No action
  // refuses while children of the old key exist; cascade rewrites their key columns to the
  // new key. Unknown actions refuse with -52, recorded.
  std::int16_t ExecuteUpdateIntegrityRules(TVuvRelation* Parent, const std::uint8_t* NewRecord, bool Restrict,
                                           const std::uint8_t* OldRecord);

  // ---- Maintenance ------------------------------------------------------------------------------
  // Copies every file of every table of the database, each table flushed first, into a new
  // directory BackupFilePath under read locks on all of them; failures raise EVuvEngine (72
  // for an existing target, 3 for a file that cannot be made, 2 for one that cannot be read).
  // The locks are released however the copy ends.
  void BackupDatabase(TVuvDatabaseType DatabaseType, const String& BackupFilePath);
  // The answer of a failed CompressDatabase (the error itself is recorded).
  static constexpr std::int16_t kCompressFailed = -100;
  // Compacts a single-file database's container (0, doing nothing, for a directory database):
  // kCompressFailed with error 3 naming the container, or the engine's error, when it fails.
  std::int16_t CompressDatabase();

  // ---- Copying records between relations, restructuring, the virtual system tables -------------
  // Copies the records of Von into Nach through both default accessors, converting the column
  // pairs of Vector (with the record ids when a target column of the vector is Nach's record-id
  // column), only the records on which Filter (when given) is true, and the rows of the relation
  // tables of Nach's relation columns. A duplicate key (-30) skips the record when
  // IgnoreDuplicates is set. ProgFun is told (done, total) every hundredth of the way; an answer
  // of 1 stops the copy. The records appended; 0 when stopped; otherwise the negative code.
  // Locks and notifications are always given back.
  std::int32_t TransferRelation(TVuvRltnIdx Von, TVuvRltnIdx Nach, const TVuvTransferVector& Vector,
                                TVuvCondition* Filter, bool IgnoreDuplicates, const TVuvProgressFunc& ProgFun);
  // Pairs every column of Nach (record-id columns only with TransferRecordId) with the column of
  // Von of the same name (any case) whose values can be converted into it.
  void GetTakeOver(TVuvRltnIdx Von, TVuvRltnIdx Nach, TVuvTransferVector& Vector, bool TransferRecordId);
  // Whether values of the source column can be converted explicitly into the target column.
  bool CanTransferField(TVuvRltnIdx SrcRltnIdx, std::int16_t SrcFieldNo, TVuvRltnIdx TgtRltnIdx,
                        std::int16_t TgtFieldNo);
  // Opens a registered relation again (with a default accessor unless WithoutAccessor), sets it
  // up and reopens the relation tables of its relation columns; on failure everything
  // registered since the call is closed again.
  std::int16_t ReopenRelation(TVuvRltnIdx RltnIdx, bool WithoutAccessor, bool Force);
  // Restructures a base table by copying it into a new one: Language is the new collation,
  // the column, key, check and foreign-key definitions those of the new table, Transfer pairs
  // old columns with new ones. Indexes go along (names in their texts follow renamed columns).
  // The old files are kept under a backup name until the new ones are in place, and come back
  // whenever a step fails; the table keeps its relation index either way.
  std::int16_t AlterTable(TVuvRltnIdx RltnIdx, const String& Language, TVuvEncryptionMethod NewEncryptionMethod,
                          const String& NewKey, std::int16_t NewLevel, std::int32_t Capacity,
                          const TVuvColumnDefs& ColumnDefs, const TVuvNamedDefs* KeyDefs,
                          const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* ForeignKeyDefs,
                          const TVuvTransferVector& Transfer, const TVuvProgressFunc& ProgFun);
  // What the last restructuring left out (see TVuvAlterLoss): empty when it carried everything
  // over or failed (a failed one leaves the old table as it was). A damaged memo or blob value
  // does not stop a restructuring: the record goes over without it and the loss is listed here
  // (and written into the session log), never replaced by another value in silence.
  const std::vector<TVuvAlterLoss>& AlterLosses() const { return FAlterLosses; }
  // Mends what a restructuring killed while its files changed places left behind (called by
  // OpenTable): while the table's data file is missing, its kept old files come back under its
  // name; once the table has opened whole (TableOpened), the kept old files are deleted. The
  // relation tables of its relation columns follow: kept ones come back before the open (the
  // table does not open without them), and once it opened whole the kept ones go. Only files
  // a note of the restructuring names are touched, and only while no session uses them.
  // True when such a note stood beside the table: only then has the call after the opening
  // anything to look at (a note that appears in between is found by the next opening).
  bool RecoverAlteredTable(const String& StoragePath, bool TableOpened);
  // The virtual system tables of an unmanaged database: each call builds a fresh temporary
  // table describing every table of the database and answers its relation index (or a
  // negative code).
  TVuvRltnIdx OpenUserTablesTable();
  TVuvRltnIdx OpenUserColumnsTable();
  TVuvRltnIdx OpenUserTableConstraintsTable();
  TVuvRltnIdx OpenUserKeyColumnsTable();
  TVuvRltnIdx OpenUserCheckConstraintsTable();
  TVuvRltnIdx OpenUserReferentialConstraintsTable();
  TVuvRltnIdx OpenUserIndexesTable();
  TVuvRltnIdx OpenUserIndexColumnsTable();
  // Writes the rows one table contributes to a system table through Target's accessor.
  using TVuvSystemTableFiller = std::function<std::int16_t(TVuvAccessor* Target, TVuvRelation* Table)>;
  // Empties the relation and lets Filler write the rows of every table of the database (each
  // found among the registered relations or opened for the while); 0 or the first failure.
  std::int16_t FillSystemTable(TVuvRltnIdx Relation, const TVuvSystemTableFiller& Filler);

  // ---- Full text of the older levels (VuvCatalogFullText.cpp) ------------------------------------
  // Builds the keyword and pair tables of the relation column RelationFieldName of table
  // RltnIdx from the comma-separated Fields (sorted, duplicates dropped); StopWordFile names a
  // file of stop words (none: no stop words), Step the bytes of links collected before they
  // are written (0: 1,000,000). 0 with the pair table's link count, the keyword count and the
  // records read, or a negative code.
  std::int16_t CreateFullTextIndex(TVuvRltnIdx RltnIdx, const String& RelationFieldName, const String& Fields,
                                   const String& ExtendedCharSet, std::int16_t MaskFieldNo, std::int32_t Cut,
                                   const String& StopWordFile, std::uint16_t Mode, std::int32_t Step,
                                   const TVuvProgressFunc& ProgressFunc, std::int32_t& SizeRelTable,
                                   std::int32_t& SizeIndexTable, std::int32_t& CountRecordsRead);

  // True when each of the first A + 1 entries of Chain (16 entries of 3 bytes: a relation
  // handle, then a little-endian column number) names a valid relation handle and a column
  // of that relation.
  static bool TestChain(const TDirektChain& Chain, int A);
  // Whether the table file exists: as named with an extension, else "<path>.tdbt" or "<path>.dat".
  bool ExistsTable(const String& TablePath);
  // BaseName while no registered relation has it, else BaseName followed by a random number.
  String CalcTemporaryTableName(const String& BaseName);

  // ---- Creating, deleting and renaming tables; the table registry; temporary tables ------
  // The full path of a table file: a relative name is taken in the database's folder (the
  // current folder while no location is set; unchanged in a single-file database); a name
  // without an extension gets ".tdbt" at level 6, else ".rel" for a relation table, else ".dat".
  void CalcTableFilePath(const String& Name, std::int16_t Level, bool IsRelFile, String& Path);
  // The file name part of Name begins with "sys_" (default collation).
  static bool IsSystemTableName(const String& Name);
  // Creates a base table with its columns, keys, checks, foreign keys, indexes and (unless
  // rfmNone) the relation tables of its relation columns; the table is left closed and
  // unregistered. 0 or a negative code; a failure removes every file the call created.
  // BaseRelation (the table being restructured, or none) keeps its relation tables.
  std::int16_t CreateTable(const String& StoragePath, const String& Collation, TVuvEncryptionMethod EncryptionMethod,
                           const String& Key, std::int16_t Level, std::int32_t Capacity,
                           const TVuvColumnDefs& ColumnDefs, const TVuvNamedDefs* KeyDefs,
                           const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* ForeignKeyDefs,
                           const TVuvNamedDefs* IndexDefs, TRelFieldsMode RelFieldsMode,
                           TVuvRelation* BaseRelation = nullptr);
  // The pair table of a relation column: "O-<owner>" linked to the owner and "R-<linked>"
  // linked to the other table (to the owner for "@"). -72 when Path exists.
  std::int16_t CreateRelationTable(const String& OwnerName, const String& LinkedTableName, const String& Path,
                                   std::int16_t Level, const String& Collation, std::int32_t Capacity);
  // Deletes a table with its files (registered, or opened for it) and, by RelFieldsMode,
  // its relation tables; a file that cannot be deleted records 155 and the rest goes on.
  std::int16_t DeleteTable(const String& TableName, const String& Key, TRelFieldsMode RelFieldsMode,
                           const std::vector<std::int16_t>& RelFieldsToSave);
  // The same for a registered table; with Remove its registration is freed, otherwise the
  // closed relation stays registered under its index.
  std::int16_t DeleteTable(TVuvRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                           const std::vector<std::int16_t>& RelFieldsToSave, bool Remove);
  // Renames a table's files (and its relation tables and registry rows); a table that was
  // open before is open again afterwards under its new name.
  std::int16_t RenameTable(const String& OldName, const String& NewName, const String& Key);
  // Takes a table out of the registry and closes it; its files stay.
  std::int16_t RemoveTable(const String& TableName);
  // Opens a table and enters it into the registry of a managed database.
  TVuvRltnIdx AddTable(const String& TableFileName, const String& Key, std::uint16_t Rights, bool Force);
  // Registry upkeep of a managed database (nothing for an unmanaged one). Names compare
  // under the default collation; texts are written as wide strings.
  std::int16_t AddToTableRegistry(TVuvBaseTable* Table);
  bool TableRegistryContains(const String& Name);
  std::int16_t RemoveFromTableRegistry(const String& Name);
  std::int16_t RenameInTableRegistry(const String& OldName, const String& NewName);
  // A new temporary table in the session's private folder, opened exclusively; it is deleted
  // with its files when it is closed. Its relation index, or a negative code.
  TVuvRltnIdx CreateAndOpenTempTable(const String& TableName, const TVuvColumnDefs& ColumnDefs);
  // Creates table FN with copies of R's columns (level Version, R's when 0 or below).
  std::int16_t CloneRelation(TVuvRelation* R, const String& FN, bool StartAuto, std::int16_t Version);
  // Checks one registered relation (or, with 0, every one) into a new temporary table
  // "CheckResults", which stays open: its index, 0 for an unregistered index, or a negative code.
  std::int16_t CheckTable(TVuvRltnIdx RltnIdx, const TVuvProgressFunc& ProgFun);

 private:
  std::int16_t CreateTableFiles(const String& StoragePath, const String& Collation,
                                TVuvEncryptionMethod EncryptionMethod, const String& Key, std::int16_t Level,
                                std::int32_t Capacity, const TVuvColumnDefs& ColumnDefs, const TVuvNamedDefs* KeyDefs,
                                const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* ForeignKeyDefs,
                                const TVuvNamedDefs* IndexDefs, TRelFieldsMode RelFieldsMode,
                                TVuvRelation* BaseRelation, std::vector<String>& Made);
  // The checks of a new table's path, name, collation and columns: 0 or the recorded error.
  std::int16_t CheckNewTable(const String& StoragePath, const String& Collation, std::int16_t Level,
                             const TVuvColumnDefs& ColumnDefs);
  // Adds the columns of a new table in order (the relation columns whose pair tables are to be
  // made listed in RelationColumns); 0 or the first failure.
  std::int16_t AddNewTableColumns(TVuvBaseTable& Table, const TVuvColumnDefs& ColumnDefs, TVuvRelation* BaseRelation,
                                  std::vector<std::int16_t>& RelationColumns, bool& HasRecordId);
  // The keys (unique names and index definitions; a primary key's columns at level 6 never
  // null), checks and foreign keys of a new table registered as RltnIdx; 0 or the first failure.
  std::int16_t PrepareNewTableRules(TVuvBaseTable& Table, TVuvRltnIdx RltnIdx, std::int16_t Level, TVuvNamedDefs& Keys,
                                    TVuvNamedDefs& Checks, TVuvNamedDefs& ForeignKeys);
  std::int16_t CreateRelationTableFiles(const String& OwnerName, const String& LinkedTableName, const String& Path,
                                        std::int16_t Level, const String& Collation, std::int32_t Capacity,
                                        std::vector<String>& Made);
  // Calls Visit with each record of a registry relation (1 or 2) whose first column is Name,
  // under the relation's write lock, until Visit answers non-zero or (First) after one.
  std::int16_t VisitRegistryRows(TVuvRltnIdx RltnIdx, const String& Name, bool First,
                                 const std::function<std::int16_t(TVuvRelation*, std::int32_t)>& Visit);

 public:

 private:
  std::int16_t AcquireLocks(const TVuvRltnIdxVector& Relations, bool Write);
  std::int16_t WaitFiles(const TVuvRltnIdxSet& Files, bool Write);
  std::int16_t EndFiles(const TVuvRltnIdxSet& Files, bool Write);
  // Writes into a fresh record of To, for each level of ToIndexDef, the value of the same
  // level of FromIndexDef read from Record (or, where From has fewer levels, the extreme
  // that sorts first for RecordNo 1 and last for 2147483647), then computes the key of
  // ToIndexDef with RecordNo into IndexInfo.
  std::int16_t CopyParentKey(TVuvRelation* From, TVuvRelation* To, PVuvLongIndexInfo IndexInfo,
                             std::int32_t RecordNo, const std::uint8_t* Record, const TVuvSortDef* ToIndexDef,
                             const TVuvSortDef* FromIndexDef);
  // An accessor on Child in the order of its index ChildIndexNo, restricted to the rows whose
  // key equals the parent key of ParentRecord.
  std::unique_ptr<TVuvAccessor> CreateChildAccessor(TVuvRelation* Parent, TVuvIndexNo ParentIndexNo,
                                                    const std::uint8_t* ParentRecord, TVuvIndexNo ChildIndexNo,
                                                    TVuvRelation* Child);
  // One rule of a child table applied to the rows of one parent key.
  std::int16_t ApplyRule(TVuvRelation* Parent, TVuvRelation* Child, TVuvForeignKeyDef* Rule,
                         TVuvReferentialAction Action, const std::uint8_t* OldRecord, const std::uint8_t* NewRecord);

 private:
  // A record whose columns could not all be copied (TransferRecordFrom failed): its column
  // pairs go over one by one, and a memo or blob value that cannot be read is left empty in
  // the new record and listed as lost. 0, or the failure of any other column.
  std::int16_t SalvageRecord(TVuvRelation* Source, TVuvAccessor* From, TVuvAccessor* To,
                             const TVuvTransferVector& Vector);
  // The definitions of Old's user indexes for a restructured table (column names renamed,
  // calculated ones for NewLevel); an index whose file cannot be opened is listed as lost.
  // Raises EVuvEngine when an index text cannot be scanned.
  void CollectIndexDefs(TVuvBaseTable* Old, const std::vector<std::pair<String, String>>& Renames,
                        std::int16_t NewLevel, TVuvNamedDefs& IndexDefs);
  // Lists a loss of the restructuring under way and writes it into the session log.
  void NoteAlterLoss(TVuvAlterLoss Loss);
  // The table file of a path: as given with an extension, else ".dat" before ".tdbt".
  String FindTableFile(const String& StoragePath, ZazFileSystem*& FileSystem);
  // The virtual system tables of an unmanaged database.
  TVuvRltnIdx OpenSystemTable(const String& Name);
  void CloseRegisteredSince(const TVuvRltnIdxSet& Before);
  // Takes the relation at RltnIdx (or none) into the hashes of the registered names.
  void NoteRelationName(TVuvRltnIdx RltnIdx);
  void AddDefaultAccessor(TVuvRltnIdx RltnIdx, bool First);
  void DeleteDefaultAccessor(TVuvRltnIdx RltnIdx);
  void ClearDefaultAccessors();

  String FLocation;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FSharedReadOnly = false;
  String FKey;
  std::int32_t FCacheSize = kDefaultCacheSize;
  TVuvManagementLevel FManagementLevel = tmlUnmanaged;
  bool FDeepFlush = false;
  // A recovery of a restructuring is under way: the tables it opens are not recovered again.
  bool FRecoveringAlter = false;
  // A restructuring copies its records: a memo or blob value that cannot be read is left out
  // of its record (and listed in FAlterLosses) instead of ending the copy.
  bool FSalvagingValues = false;
  std::vector<TVuvAlterLoss> FAlterLosses;
  TVuvServices* FServices;
  ZazObjectList<TVuvRelation> FRelations{true};
  // The highest index of FRelations that holds a relation (0 when none).
  TVuvRltnIdx FHighestRltnIdx = 0;
  // Declared after the relations: its accessors go before the relations they listen to.
  std::unique_ptr<TVuvAccessorSet> FAccessorSet;
  std::unique_ptr<TVuvAdlModel> FAdlModel;
  std::unique_ptr<ZazCriticalSection> FRelationListSync;
  std::unique_ptr<TVuvUnlockThread> FUnlockThread;
  TVuvRltnIdxSet FLegalFiles{};
  // The hash (CollateNameHash) of each registered relation's standard name, by index, as it was
  // under the names stamp FNameHashesStamp; while the stamp stands, a name of another hash is
  // no registered relation's, and a search compares only the relations of its own hash.
  std::array<std::uint64_t, 256> FNameHashes{};
  std::uint64_t FNameHashesStamp = 0;
  // Moves with every relation registered or freed (the names stamp does not): what a name
  // found in this catalog stands while both stand.
  std::uint64_t FRegistrations = 0;
  // The last registrations and freeings, each at its number (FRegistrations) modulo their count:
  // the index, and the hash of the name of the relation registered or freed. A name found
  // before them finds the same relation after them unless that relation was freed or one of
  // the name's hash came.
  struct TNameEvent {
    std::uint64_t Hash = 0;
    TVuvRltnIdx RltnIdx = 0;
    bool Freed = false;
  };
  static constexpr std::uint64_t kNameEventCount = 16;
  std::array<TNameEvent, kNameEventCount> FNameEvents{};
};
