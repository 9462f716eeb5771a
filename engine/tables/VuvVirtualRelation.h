/*
 * Lets one stored relation be used under several names by deriving from TVuvRelation and
 * overriding its virtual methods with calls on FBaseRelation. Data requests go down: each
 * forwarder passes its arguments on as they are and returns the base's result, without testing
 * whether the alias is open. Notifications come up: the constructor registers the object as an
 * accessor of the base, and the listener overrides hand what arrives there to the alias's own
 * accessors. The alias must be opened through OpenRelationFiles before it reports itself active,
 * and the base must outlive it.
 */
#pragma once
// A relation opened a second time under another name: the alias has its own relation index,
// name, column definitions, work buffer and listeners, while its records, indexes, locks,
// memos, blobs and full-text indexes are those of its base relation, reached by forwarding.
// The alias listens to its base for its whole life and passes every notification on to its
// own listeners.

#include <cstdint>
#include <typeinfo>

#include "engine/tables/VuvRelation.h"

// The two parents serve the two directions: callers see a TVuvRelation, the base relation sees an
// IRelationListener. A new virtual method of TVuvRelation that concerns stored data needs a
// forwarder here, otherwise the alias runs the inherited version on its own state.
class TVuvVirtualRelation final : public TVuvRelation, public IRelationListener {
 public:
  // BaseRelation must not be null, since the constructor registers with it at once. No columns are
  // copied yet: the alias stays inactive until OpenRelationFiles has cloned them and allocated the
  // work buffer.
  TVuvVirtualRelation(TVuvServices* Services, const String& Name, TVuvRelation* BaseRelation);
  // Takes the alias off the base's list of accessors, so the base must still exist at this point.
  ~TVuvVirtualRelation() override;

  // Goes one step down only: for an alias made on another alias this is that other alias, not the
  // relation which holds the records.
  TVuvRelation* BaseRelation() const { return FBaseRelation; }
  // The relation as an alias, else null. The class is final: a relation is an alias exactly
  // when its own class is this one. The addresses of the type information are compared: the
  // class has its key function (the destructor) in one source, so its type information is one
  // object in the program, and the equality operator would compare the class names
  // character by character for every relation that is not an alias (catalog walks and the
  // model calculation ask this of every open relation).
  static TVuvVirtualRelation* From(TVuvRelation* Relation) {
    // Null is tested first because typeid on a dereferenced null pointer throws std::bad_typeid.
    // On an object with virtual methods typeid gives the class it was created as, so once the
    // addresses match the static_cast needs no further check.
    return Relation != nullptr && &typeid(*Relation) == &typeid(TVuvVirtualRelation)
               ? static_cast<TVuvVirtualRelation*>(Relation)
               : nullptr;
  }

  // ---- The alias's own operations ----------------------------------------------------------
  bool Active() override { return FIsOpen; }
  // The full name is the bare alias name too, so it cannot be used to find the base.
  String FullName() override { return FName; }
  String Name() override { return FName; }
  // The alias's name where it keeps it (as Name gives it in a copy).
  const String& AliasName() const { return FName; }
  // Clones the base's column definitions and copies its rights and system index numbers;
  // the memo, blob and calculation flags are worked out from the clones.
  std::int16_t OpenRelationFiles(bool Force) override;
  // An alias cannot add indexes of its own: -82, nothing recorded.
  std::int16_t InitIndex(const String& IndexName, TVuvSortDef* IndexDef) override;
  // Reports success without doing anything.
  std::int16_t Setup(bool Force) override;
  // Runs the inherited Close on the alias itself and does not forward to the base relation. The
  // alias becomes inactive only when that returns 0; after an error code it still counts as open.
  std::int16_t Close() override;

  // ---- Forwarded to the base relation -------------------------------------------------------
  using TVuvRelation::GetBlobLength;
  using TVuvRelation::GetBlobType;
  using TVuvRelation::GetMemoLength;
  using TVuvRelation::ReadBlobData;
  using TVuvRelation::ReadBlobDataWide;
  using TVuvRelation::ReadMemoString;
  using TVuvRelation::FindIndex;
  bool ReadOnly() override { return FBaseRelation->ReadOnly(); }
  bool Exclusive() override { return FBaseRelation->Exclusive(); }
  std::int16_t Level() override { return FBaseRelation->Level(); }
  // OpenRelationFiles allocates the alias's own work buffer with this size, so the buffer fits the
  // records that the base reads into it.
  std::int32_t RecordSize() override { return FBaseRelation->RecordSize(); }
  std::int32_t RecordCount() override { return FBaseRelation->RecordCount(); }
  std::int32_t ConstraintCount() override { return FBaseRelation->ConstraintCount(); }
  TVuvCheckDef* GetConstraint(int Index) override { return FBaseRelation->GetConstraint(Index); }
  std::int32_t IntegrityRuleCount() override { return FBaseRelation->IntegrityRuleCount(); }
  TVuvForeignKeyDef* GetIntegrityRule(int Index) override { return FBaseRelation->GetIntegrityRule(Index); }
  // Index numbers mean the same on the alias and on the base. That is why opening can copy the
  // system index numbers unchanged and IndexRemoved can pass its number on without translation.
  std::int16_t FirstIndexNo() override { return FBaseRelation->FirstIndexNo(); }
  std::int16_t LastIndexNo() override { return FBaseRelation->LastIndexNo(); }
  std::int16_t IndexCount() override { return FBaseRelation->IndexCount(); }
  TVuvIndexFile* GetIndexFile(TVuvIndexNo Index) override { return FBaseRelation->GetIndexFile(Index); }
  // Asks the base instead of naming it, so that in a chain of aliases the question reaches the
  // relation at its end.
  TVuvRelation* IndexFileOwner() override { return FBaseRelation->IndexFileOwner(); }
  // The alias keeps no lock state: each Begin call here and its matching End call below act on the
  // base. A lock begun through the alias must therefore be ended as carefully as one begun on the
  // base, because closing or destroying the alias forwards no End call.
  std::int16_t BeginRead(bool Wait) override { return FBaseRelation->BeginRead(Wait); }
  std::int16_t BeginUpgrade(bool Wait) override { return FBaseRelation->BeginUpgrade(Wait); }
  std::int16_t BeginWrite(bool Wait) override { return FBaseRelation->BeginWrite(Wait); }
  std::int16_t BeginExclusive() override { return FBaseRelation->BeginExclusive(); }
  // Unlike InitIndex, which refuses, this request is passed on, so the new index belongs to the
  // base and is there for its other users as well.
  std::int16_t NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                        const TVuvProgressFunc& ProgFun) override {
    return FBaseRelation->NewIndex(IndexName, IndexDef, Capacity, ProgFun);
  }
  void RemoveInd(TVuvIndexNo IndexNo) override { FBaseRelation->RemoveInd(IndexNo); }
  String CalcIndexFileName(const String& IndexName) override { return FBaseRelation->CalcIndexFileName(IndexName); }
  void IndexAdded() override { FBaseRelation->IndexAdded(); }
  ZazFileSystem* GetIndexFileSystem(TVuvIndexKind Kind) override { return FBaseRelation->GetIndexFileSystem(Kind); }
  // Field numbers need no translation, because the alias's columns are clones added in the base's
  // order. Declaring this override hides the inherited overloads of the same name; the using
  // declarations above bring them back.
  std::int32_t GetBlobLength(std::int16_t FieldNo, std::int32_t BlockIdx) override {
    return FBaseRelation->GetBlobLength(FieldNo, BlockIdx);
  }
  std::int32_t GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) override {
    return FBaseRelation->GetMemoLength(FieldNo, BlockIdx);
  }
  std::int16_t ReadMemoString(std::int16_t FieldNo, std::int32_t BlockIdx, std::int32_t MaxLen, bool SupressCrLf,
                              AnsiString& MemoStr) override {
    return FBaseRelation->ReadMemoString(FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  }
  std::int16_t GetBlobType(std::int16_t FieldNo, std::int32_t BlockIdx) override {
    return FBaseRelation->GetBlobType(FieldNo, BlockIdx);
  }
  std::int16_t ReadBlobData(std::int16_t FieldNo, std::int32_t BlockIdx, AnsiString& BlobData) override {
    return FBaseRelation->ReadBlobData(FieldNo, BlockIdx, BlobData);
  }
  std::int16_t ReadBlobDataWide(std::int16_t FieldNo, std::int32_t BlockIdx, String& BlobData) override {
    return FBaseRelation->ReadBlobDataWide(FieldNo, BlockIdx, BlobData);
  }
  TVuvSortDef* GetNativeSortDef() override { return FBaseRelation->GetNativeSortDef(); }
  std::int16_t Check(TVuvRelation* ReportRelation, const TVuvProgressFunc& ProgFun) override {
    return FBaseRelation->Check(ReportRelation, ProgFun);
  }
  bool CanRealDelete() override { return FBaseRelation->CanRealDelete(); }
  std::int32_t ClearDat() override { return FBaseRelation->ClearDat(); }
  std::int16_t Flush(std::int32_t NewFileSize) override { return FBaseRelation->Flush(NewFileSize); }
  void Undo() override { FBaseRelation->Undo(); }
  String GetBlobBaseDir(std::int16_t FieldNo) override { return FBaseRelation->GetBlobBaseDir(FieldNo); }
  // The table and column names come back as the base gives them; the alias's name is not put in
  // their place.
  std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) override {
    return FBaseRelation->GetBaseField(AFieldNo, TableName, ColumnName);
  }
  std::int32_t GetCapacity() override { return FBaseRelation->GetCapacity(); }
  void MoveIndex(TVuvIndexNo IndexNoFrom, TVuvIndexNo IndexNoTo) override {
    FBaseRelation->MoveIndex(IndexNoFrom, IndexNoTo);
  }
  std::int16_t FindFirstIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) override {
    return FBaseRelation->FindFirstIndexInfo(IndexNo, Value);
  }
  std::int16_t FindNextIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) override {
    return FBaseRelation->FindNextIndexInfo(IndexNo, Value);
  }
  // Stamp is passed by reference and filled from the same relation that IndexRunStamp asks, so
  // both stamps have one source even when several aliases read the index.
  std::int32_t FindNextIndexRun(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* Value, std::uint8_t* Dest,
                                std::int32_t ItemSize, std::int32_t MaxCount, TIndexRunStamp& Stamp) override {
    return FBaseRelation->FindNextIndexRun(IndexNo, Value, Dest, ItemSize, MaxCount, Stamp);
  }
  TIndexRunStamp IndexRunStamp(TVuvIndexNo IndexNo) override { return FBaseRelation->IndexRunStamp(IndexNo); }
  std::int16_t FindLastIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) override {
    return FBaseRelation->FindLastIndexInfo(IndexNo, Value);
  }
  std::int16_t FindPrevIndexInfo(TVuvIndexNo IndexNo, PVuvLongIndexInfo Value) override {
    return FBaseRelation->FindPrevIndexInfo(IndexNo, Value);
  }
  std::int32_t GetFirstRecordNo() override { return FBaseRelation->GetFirstRecordNo(); }
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override { return FBaseRelation->GetNextRecordNo(RecNo); }
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override { return FBaseRelation->GetPrevRecordNo(RecNo); }
  std::int32_t GetLastRecordNo() override { return FBaseRelation->GetLastRecordNo(); }
  bool RecordExists(std::int32_t RecNo) override { return FBaseRelation->RecordExists(RecNo); }
  std::int32_t FindRecordNo(std::int32_t RecNo) override { return FBaseRelation->FindRecordNo(RecNo); }
  // Automatic numbers are drawn from the base, so aliases of one relation share a single source of
  // numbers.
  std::int16_t SetAutoNum(std::uint8_t* RecBuffer) override { return FBaseRelation->SetAutoNum(RecBuffer); }
  std::int16_t AdjustRecordId(std::uint8_t* RecBuffer) override { return FBaseRelation->AdjustRecordId(RecBuffer); }
  void CancelAutoNum(std::int32_t RecordId) override { FBaseRelation->CancelAutoNum(RecordId); }
  // The record goes into the caller's buffer, which must have the base's record layout and need
  // not be the alias's work buffer.
  std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) override {
    return FBaseRelation->ReadRecord(RecNo, RecBuffer);
  }
  std::int16_t InitRecord(std::uint8_t* RecBuffer, bool Preset) override {
    return FBaseRelation->InitRecord(RecBuffer, Preset);
  }
  // No listener is told from here. The alias's listeners hear of a change when the base notifies
  // its accessors, the alias among them. The same holds for replacing and deleting.
  std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList& Blobs) override {
    return FBaseRelation->AppendRecord(RecBuffer, Blobs);
  }
  // A default argument is taken from the class through which the call is written, so it has to be
  // stated here for calls on the alias type. The forwarder always hands the value on explicitly.
  std::int16_t ReplaceRecord(std::uint8_t* RecBuffer, const std::uint8_t* OrigRecBuffer, TVuvBlobDataList& Blobs,
                             std::int32_t RecNo, bool OrigIsStored = false) override {
    return FBaseRelation->ReplaceRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo, OrigIsStored);
  }
  std::int16_t DeleteRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) override {
    return FBaseRelation->DeleteRecord(RecBuffer, RecNo);
  }
  std::int16_t DeleteStoredRecord(std::uint8_t* RecBuffer, std::int32_t RecNo) override {
    return FBaseRelation->DeleteStoredRecord(RecBuffer, RecNo);
  }
  std::int16_t BerechneFormeln(std::uint8_t* ARecordPtr, TVuvCalculationPurposes Purposes) override {
    return FBaseRelation->BerechneFormeln(ARecordPtr, Purposes);
  }
  std::int32_t ReadNextRecordId() override { return FBaseRelation->ReadNextRecordId(); }
  std::int16_t WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) override {
    return FBaseRelation->WriteMemoString(ARecordPtr, FieldNo, MemoStr);
  }
  std::int16_t WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) override {
    return FBaseRelation->WriteBlobData(ARecordPtr, FieldNo, BlobData);
  }
  std::int16_t WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) override {
    return FBaseRelation->WriteBlobDataWide(ARecordPtr, FieldNo, BlobData);
  }
  // The out-text is emptied before the base is asked.
  std::int16_t DoGetLinkString(std::int32_t RecordId, String& Str) override {
    // If the base returns an error without writing Str, the caller finds an empty text and not the
    // one left from an earlier record.
    Str.clear();
    return FBaseRelation->DoGetLinkString(RecordId, Str);
  }
  // The column numbers in IndexDef suit the base because the clones keep its column order. Reverse
  // is set by the base through the reference.
  TVuvSortNo FindIndex(const TVuvSortDef* IndexDef, TVuvIndexFindOptions Options, bool& Reverse) override {
    return FBaseRelation->FindIndex(IndexDef, Options, Reverse);
  }
  std::int16_t FindFtIndexNo(const TVuvColumnNoList& ColumnNos) override {
    return FBaseRelation->FindFtIndexNo(ColumnNos);
  }
  String GetRealIndexName(const String& IndexName) override { return FBaseRelation->GetRealIndexName(IndexName); }
  std::int16_t GetFullTextIndexNo(const String& IndexName) override {
    return FBaseRelation->GetFullTextIndexNo(IndexName);
  }
  std::int16_t SearchFullText(const TVuvColumnArray& Columns, const String& SearchExpression,
                              TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                              const TVuvProgressFunc& ProgressFun) override {
    return FBaseRelation->SearchFullText(Columns, SearchExpression, FulltextResult, Mode, ProgressFun);
  }
  std::int16_t NetUsers() override { return FBaseRelation->NetUsers(); }
  bool ReadLockHeld() override { return FBaseRelation->ReadLockHeld(); }
  std::uint64_t LockEpoch() override { return FBaseRelation->LockEpoch(); }
  std::int16_t CountReadLocks() override { return FBaseRelation->CountReadLocks(); }
  std::int16_t CountWriteLocks() override { return FBaseRelation->CountWriteLocks(); }
  std::int16_t CheckUpdate() override { return FBaseRelation->CheckUpdate(); }
  std::int16_t EndRead() override { return FBaseRelation->EndRead(); }
  std::int16_t EndUpgrade() override { return FBaseRelation->EndUpgrade(); }
  std::int16_t EndWrite() override { return FBaseRelation->EndWrite(); }
  std::int16_t EndExclusive() override { return FBaseRelation->EndExclusive(); }
  std::int16_t CheckEdit(std::int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    return FBaseRelation->CheckEdit(RecordNo, ExcludedAccessor);
  }
  std::int16_t SwitchEdit(std::int32_t RecNoFrom, std::int32_t RecNoTo) override {
    return FBaseRelation->SwitchEdit(RecNoFrom, RecNoTo);
  }
  std::int16_t EndEdit(std::int32_t RecordNo) override { return FBaseRelation->EndEdit(RecordNo); }
  void UpdateTable(std::int64_t TableChangeCount, std::int32_t RecordCount, std::int16_t IndexCount) override {
    FBaseRelation->UpdateTable(TableChangeCount, RecordCount, IndexCount);
  }

  // ---- Listener of the base: relayed to the alias's own listeners --------------------------
  String GetTag() override { return u"VirtualRelation_" + FStdName; }
  // Both record numbers are relayed unchanged, since the alias has no numbering of its own.
  void RecordDeleted(std::int32_t RecNo, std::int32_t MovedRecNo) override;
  void RecordChanged(std::int32_t RecNo) override;
  // Only passes the news on: the cloned columns, rights and index numbers stay as they were when
  // OpenRelationFiles last ran.
  void RelationChanged() override;
  void RelationEmptied() override;
  // Every listener still present is asked, even after one has refused. They share the one Allowed
  // variable, so a listener that agrees must leave it alone; setting it to true would cancel an
  // earlier refusal.
  void CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) override;
  void IndexRemoved(TVuvIndexNo IndexNo) override;
  // Stops at the first listener that answers yes: with the answers no, yes, yes the third is not
  // asked. Without listeners the result is false.
  bool IsEditing(std::int32_t RecNo) override;

 private:
  // Set as the last step of OpenRelationFiles and cleared by a successful Close. It describes the
  // alias alone, not whether the base is open.
  bool FIsOpen = false;
  String FName;
  // Not owned: the destructor deregisters from it but does not delete it. Set once in the
  // constructor and used without null tests.
  TVuvRelation* FBaseRelation;
};
