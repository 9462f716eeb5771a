/*
 * Stands in for a real table beneath the shared relation code, so that code can run without table
 * files. A test adds columns, opens the relation, names the index storage and then fills records
 * either through AppendRecord, which also feeds the indexes, or straight into the record list,
 * which does not. Record numbers, block indexes and field numbers start at 1 and are turned into
 * vector positions by subtracting 1, while index numbers start at 0. Public fields set by the test
 * steer failures and count calls. The listener turns notifications into text lines whose order a
 * test can compare.
 */
#pragma once
// An in-memory relation for table tests and benchmarks: records are a vector of record buffers (record n is
// element n - 1; a deleted record leaves an empty buffer, so record numbers may have gaps),
// table locks are counters that a test may make fail, and index files are real index files
// on the file system and page cache the test hands in. Also a listener that records what it
// is told.

#include <algorithm>
#include <array>
#include <functional>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VuvPageMan.h"
#include "engine/tables/VuvRelation.h"

namespace tabletest {

// Owns its column definitions, records, blob texts and index files; the page manager and file
// system are only borrowed. Storage must be named before an index is made, because InitIndex
// passes it on at that moment.
class TestRelation : public TVuvRelation {
 public:
  TestRelation(TVuvServices* Services, std::int16_t Level, const String& Name = u"Orders.tdbt")
      : TVuvRelation(Services), FLevel(Level), FName(Name) {}
  ~TestRelation() override {
    // Index files that are still open are flushed and closed while the members behind them exist.
    // The page manager and file system given to useIndexStorage must therefore outlive this
    // relation.
    for (auto& f : FIndexFiles)
      if (f && f->IsOpen) {
        f->Flush();
        f->Close(true);
      }
  }

  // ---- Set-up by the test ---------------------------------------------------------------
  // Appends a column of Type (of this relation's level); nullable columns carry a null byte
  // where the type has one.
  TVuvColumnDef* addColumn(const String& Name, const TVuvDataType* Type, std::uint32_t Options = 0) {
    auto def = TVuvColumnDef::CreateColumnDef(Name, Type, Options);
    // The pointer is taken before the move, since def is null afterwards. The list owns the
    // definition; the caller may use the returned pointer but must not delete it.
    TVuvColumnDef* raw = def.get();
    FColumnDefs.Add(std::move(def));
    return raw;
  }
  TVuvColumnDef* addColumn(std::unique_ptr<TVuvColumnDef> Def) {
    TVuvColumnDef* raw = Def.get();
    FColumnDefs.Add(std::move(Def));
    return raw;
  }
  // Opens the relation over the columns added so far.
  std::int16_t openOver() { return Open(false); }
  // Where index files of this relation live, and the cache client they use.
  void useIndexStorage(TVuvPageManager* Manager, ZazFileSystem* FileSystem, std::int32_t ClientHdl,
                       const String& Folder) {
    // Affects only index files made later, as existing ones keep the storage they were built with.
    // Folder is joined to the table name without a separator in FullName, so it has to end with
    // one.
    FManager = Manager;
    FIndexFileSystem = FileSystem;
    FClientHdl = ClientHdl;
    FFolder = Folder;
  }
  // Direct access for set-up or damage: changes made here reach no index and no counter. A buffer
  // that is not empty must hold at least RecordSize() bytes, because ReadRecord copies that many.
  std::vector<std::vector<std::uint8_t>>& records() { return FRecords; }
  // A zeroed buffer of the record size.
  std::vector<std::uint8_t> newBuffer() { return std::vector<std::uint8_t>(static_cast<std::size_t>(RecordSize()), 0); }

  // Results the lock operations answer instead of succeeding (0 = succeed).
  std::int16_t failRead = 0;
  // Tested before the counter is raised, so a refused lock is not counted as taken. The value
  // stays in force until the test sets it back to 0.
  std::int16_t failWrite = 0;
  std::int16_t failExclusive = 0;
  std::int16_t failOpen = 0;
  std::int16_t failClose = 0;
  // Counters of table locks taken and ended.
  int reads = 0, readsEnded = 0, writes = 0, writesEnded = 0, exclusives = 0, exclusivesEnded = 0;
  // Counts record reads; a read of record number failReadRecNo answers failReadResult.
  int recordReads = 0;
  // 0 switches the failure off. With failReadRecNo = 3 and failReadResult = 19, reading record 3
  // answers 19 even if the record exists, and the caller's buffer is left untouched.
  std::int32_t failReadRecNo = 0;
  std::int16_t failReadResult = 0;
  TVuvSortDef nativeSortDef{u"Table_Default"};

  // ---- Properties -----------------------------------------------------------------------
  bool Active() override { return FOpen; }
  bool ReadOnly() override { return false; }
  bool Exclusive() override { return false; }
  String FullName() override { return FFolder + FName; }
  String Name() override { return FStdName.empty() ? CalcStdTableName(FName) : FStdName; }
  std::int16_t Level() override { return FLevel; }
  std::int32_t RecordSize() override { return FColumnDefs.Count() ? FColumnDefs.RecordSize() : 0; }
  // Counts live records only. With three buffers of which the second is empty the answer is 2,
  // although the last record number is still 3, so this is no upper bound for record numbers.
  std::int32_t RecordCount() override {
    std::int32_t n = 0;
    for (auto& r : FRecords) n += r.empty() ? 0 : 1;
    return n;
  }
  std::int32_t ConstraintCount() override { return 0; }
  TVuvCheckDef* GetConstraint(int) override { return nullptr; }
  std::int32_t IntegrityRuleCount() override { return 0; }
  TVuvForeignKeyDef* GetIntegrityRule(int) override { return nullptr; }
  String GetFileFolder(TVuvIndexKind) override { return FFolder; }
  ZazFileSystem* GetIndexFileSystem(TVuvIndexKind Kind) override {
    return FIndexFileSystem ? FIndexFileSystem : TVuvRelation::GetIndexFileSystem(Kind);
  }

  // ---- Opening --------------------------------------------------------------------------
  std::int16_t OpenRelationFiles(bool) override {
    // Tested before anything changes, so a refused open leaves the relation inactive.
    if (failOpen) return failOpen;
    AnalyzeColumnDefs();
    AllocRecBuffer(RecordSize());
    FOpen = true;
    return 0;
  }
  std::int16_t CloseRelationFiles() override {
    // A refused close leaves the relation active, and the close can be tried again once failClose
    // is 0.
    if (failClose) return failClose;
    FOpen = false;
    return 0;
  }

  // ---- Index files ----------------------------------------------------------------------
  std::int16_t InitIndex(const String& IndexName, TVuvSortDef* IndexDef) override {
    // Takes the lowest free slot, so the number of a removed index is used again. -67 means that
    // all slots allowed at this level are taken.
    TVuvIndexNo no = freeIndexNo();
    if (no < 0) return -67;
    auto f = std::make_unique<TVuvIndexFile>(
        FServices, indexVersion(), std::make_unique<TVuvClientStorage>(FManager, GetIndexFileSystem(tikUser), FClientHdl));
    f->SetName(IndexName);
    f->SetKind(GetIndexKind(IndexName));
    f->SetFileName(CalcIndexFileName(IndexName));
    f->SetCompareFunction(IndexCompareFunction(nullptr));
    // Capturing this is sound because the relation owns the index file, so the callback does not
    // outlive it.
    f->SetOnError([this](std::int16_t Code, const FormatArgs& Args) { return FServices->SetLastError(Code, Args); });
    // A clone is handed over, so the caller keeps its own definition and may change or free it
    // afterwards.
    if (IndexDef) f->SetIndexDefinition(IndexDef->CloneSortDef());
    FIndexFiles[static_cast<std::size_t>(no)] = std::move(f);
    // FLastIndexNo is the highest filled slot and bounds the loops over indexes. Filling a gap
    // below it must not lower it.
    if (no > FLastIndexNo) FLastIndexNo = no;
    return no;
  }
  TVuvIndexFile* GetIndexFile(TVuvIndexNo Index) override {
    // The bounds match the 51 slots of the array. A slot within them may still be empty, which
    // also gives null, so callers have to test the result.
    if (Index < 0 || Index > 50) return nullptr;
    return FIndexFiles[static_cast<std::size_t>(Index)].get();
  }
  std::int16_t NewIndex(const String& IndexName, TVuvSortDef* IndexDef, std::int32_t Capacity,
                        const TVuvProgressFunc& ProgFun) override {
    // The name is compared before a slot is taken, so a duplicate answers -22 and changes nothing.
    for (TVuvIndexNo i = 0; i <= FLastIndexNo; ++i)
      if (FIndexFiles[static_cast<std::size_t>(i)] && FIndexFiles[static_cast<std::size_t>(i)]->IsSameName(IndexName))
        return -22;
    std::int16_t no = InitIndex(IndexName, IndexDef);
    if (no < 0) return no;
    std::int16_t r = buildIndexFile(no, Capacity, ProgFun);
    // InitIndex has already filled the slot; without this removal a failed build would leave a
    // half-made index there, blocking both its number and its name.
    if (r < 0) {
      RemoveInd(no);
      return r;
    }
    return no;
  }
  void RemoveInd(TVuvIndexNo IndexNo) override {
    // After the slot is emptied, FLastIndexNo drops past all empty slots at the end. With slots 0
    // and 2 filled, removing 2 lowers it to 0, whereas removing 0 leaves it at 2; with no index
    // left it is -1.
    FIndexFiles[static_cast<std::size_t>(IndexNo)].reset();
    while (FLastIndexNo >= 0 && !FIndexFiles[static_cast<std::size_t>(FLastIndexNo)]) --FLastIndexNo;
  }
  void MoveIndex(TVuvIndexNo, TVuvIndexNo) override {}
  TVuvSortDef* GetNativeSortDef() override { return &nativeSortDef; }
  std::int32_t GetCapacity() override { return RecordCount(); }
  // The index file version of the table level.
  std::uint16_t indexVersion() const { return static_cast<std::uint16_t>(std::clamp<int>(FLevel, 1, 6)); }
  // Index builds sort in chunks of this many bytes.
  void setIndexChunkBytes(std::int32_t Bytes) { FIndexChunkBytes = Bytes; }
  // Record-form overloads hidden by the virtual operations of the same names.
  using TVuvRelation::GetBlobLength;
  using TVuvRelation::GetBlobType;
  using TVuvRelation::GetMemoLength;
  using TVuvRelation::ReadBlobData;
  using TVuvRelation::ReadBlobDataWide;
  using TVuvRelation::ReadMemoString;
  using TVuvRelation::FindIndex;
  using TVuvRelation::CalcRelTableFileName;
  using TVuvRelation::CheckIndexOpen;
  using TVuvRelation::CalcIndexDefinition;
  using TVuvRelation::CreateIndex;
  // The relation's index numbers of its system indexes.
  void setSysIndexNos(TVuvIndexNo Inr, TVuvIndexNo Id, TVuvIndexNo Prim) {
    FInrIndexNo = Inr;
    FIdIndexNo = Id;
    FPrimIndexNo = Prim;
  }

  // ---- Locks ----------------------------------------------------------------------------
  std::int16_t BeginRead(bool) override {
    if (failRead) return failRead;
    ++reads;
    return 0;
  }
  // Upgrade locks always succeed and are not counted, unlike read, write and exclusive locks.
  std::int16_t BeginUpgrade(bool) override { return 0; }
  std::int16_t BeginWrite(bool) override {
    if (failWrite) return failWrite;
    ++writes;
    return 0;
  }
  std::int16_t BeginExclusive() override {
    if (failExclusive) return failExclusive;
    ++exclusives;
    return 0;
  }
  std::int16_t EndRead() override {
    ++readsEnded;
    return 0;
  }
  std::int16_t EndUpgrade() override { return 0; }
  std::int16_t EndWrite() override {
    ++writesEnded;
    return 0;
  }
  std::int16_t EndExclusive() override {
    ++exclusivesEnded;
    return 0;
  }
  std::int16_t NetUsers() override { return 1; }
  // Locks still held: three reads begun and two ended give 1. Exclusive locks have their own
  // counters and enter neither this count nor the write count.
  std::int16_t CountReadLocks() override { return static_cast<std::int16_t>(reads - readsEnded); }
  std::int16_t CountWriteLocks() override { return static_cast<std::int16_t>(writes - writesEnded); }
  std::int16_t CheckUpdate() override { return 0; }
  std::int16_t CheckEdit(std::int32_t, IRelationListener*) override { return 0; }
  std::int16_t SwitchEdit(std::int32_t, std::int32_t) override { return 0; }
  std::int16_t EndEdit(std::int32_t) override { return 0; }
  void UpdateTable(std::int64_t, std::int32_t, std::int16_t) override {}

  // ---- Memos and blobs: texts kept by block index -----------------------------------------
  std::int32_t GetBlobLength(std::int16_t, std::int32_t BlockIdx) override {
    // Block 0 means no text, and it gives length 0 just as a block past the end does.
    return BlockIdx > 0 && BlockIdx <= static_cast<std::int32_t>(FBlobs.size())
               ? static_cast<std::int32_t>(FBlobs[static_cast<std::size_t>(BlockIdx - 1)].size())
               : 0;
  }
  std::int32_t GetMemoLength(std::int16_t FieldNo, std::int32_t BlockIdx) override {
    // Only lengths asked for through this method are counted; a direct GetBlobLength call is not.
    ++memoLengthAsks;
    return GetBlobLength(FieldNo, BlockIdx);
  }
  std::int16_t ReadMemoString(std::int16_t, std::int32_t BlockIdx, std::int32_t MaxLen, bool,
                              AnsiString& MemoStr) override {
    // Unlike the length query, at() throws std::out_of_range for block 0 or an unknown block.
    // MaxLen cuts the text by bytes: "abcdef" with MaxLen 4 gives "abcd".
    MemoStr = FBlobs.at(static_cast<std::size_t>(BlockIdx - 1)).substr(0, static_cast<std::size_t>(MaxLen));
    return 0;
  }
  std::int16_t GetBlobType(std::int16_t, std::int32_t) override { return 7; }
  std::int16_t ReadBlobData(std::int16_t, std::int32_t BlockIdx, AnsiString& BlobData) override {
    BlobData = FBlobs.at(static_cast<std::size_t>(BlockIdx - 1));
    return 0;
  }
  std::int16_t ReadBlobDataWide(std::int16_t, std::int32_t BlockIdx, String& BlobData) override {
    const AnsiString& b = FBlobs.at(static_cast<std::size_t>(BlockIdx - 1));
    // Copies byte by byte without a code page conversion, so ASCII text comes through unchanged.
    BlobData.assign(b.begin(), b.end());
    return 0;
  }
  std::int16_t WriteMemoString(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& MemoStr) override {
    // Each write adds a new block, even when the field already had one; the old text stays
    // readable under its old index.
    FBlobs.push_back(MemoStr);
    // Taken after the push, so the first text gets block 1 and 0 stays free to mean none. The
    // record itself holds only this 4-byte index.
    std::int32_t idx = static_cast<std::int32_t>(FBlobs.size());
    std::memcpy(ARecordPtr + FColumnDefs[FieldNo - 1]->Position, &idx, 4);
    return 0;
  }
  std::int16_t WriteBlobData(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const AnsiString& BlobData) override {
    return WriteMemoString(ARecordPtr, FieldNo, BlobData);
  }
  std::int16_t WriteBlobDataWide(std::uint8_t* ARecordPtr, std::int16_t FieldNo, const String& BlobData) override {
    return WriteMemoString(ARecordPtr, FieldNo, AnsiString(BlobData.begin(), BlobData.end()));
  }
  String GetBlobBaseDir(std::int16_t) override { return FFolder; }
  int memoLengthAsks = 0;

  // ---- Records --------------------------------------------------------------------------
  std::int32_t GetFirstRecordNo() override { return GetNextRecordNo(0); }
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override {
    // Starts after RecNo, with negative numbers treated as 0, and skips deleted records. With
    // records 1 and 3 live and 2 deleted, 1 leads to 3, and 3 leads to 0, which means no further
    // record.
    for (std::int32_t r = std::max(RecNo, 0) + 1; r <= static_cast<std::int32_t>(FRecords.size()); ++r)
      if (!FRecords[static_cast<std::size_t>(r - 1)].empty()) return r;
    return 0;
  }
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override {
    // A number beyond the end is first drawn to size + 1, so the search begins at the last record.
    // With three records of which 2 is deleted, 100 leads to 3, 3 leads to 1, and 1 leads to 0.
    for (std::int32_t r = std::min<std::int32_t>(RecNo, static_cast<std::int32_t>(FRecords.size()) + 1) - 1; r >= 1; --r)
      if (!FRecords[static_cast<std::size_t>(r - 1)].empty()) return r;
    return 0;
  }
  std::int32_t GetLastRecordNo() override { return GetPrevRecordNo(static_cast<std::int32_t>(FRecords.size()) + 1); }
  std::int16_t SetAutoNum(std::uint8_t* RecBuffer) override {
    // The counter moves only if the table has a record id column. An id drawn here is used up,
    // since CancelAutoNum does not give it back.
    if (FRecordIdFieldNo > 0) SetRecordIdInBuffer(RecBuffer, ++FLastRecordId);
    return 0;
  }
  std::int16_t AdjustRecordId(std::uint8_t*) override { return 0; }
  void CancelAutoNum(std::int32_t) override {}
  std::int16_t ReadRecord(std::int32_t RecNo, std::uint8_t* RecBuffer) override {
    // Raised before the checks, so failed reads count too.
    ++recordReads;
    if (failReadRecNo != 0 && RecNo == failReadRecNo) return failReadResult;
    // A number out of range and a deleted record give the same answer, 19.
    if (RecNo < 1 || RecNo > static_cast<std::int32_t>(FRecords.size()) ||
        FRecords[static_cast<std::size_t>(RecNo - 1)].empty())
      return 19;
    std::memcpy(RecBuffer, FRecords[static_cast<std::size_t>(RecNo - 1)].data(), static_cast<std::size_t>(RecordSize()));
    return 0;
  }
  std::int16_t InitRecord(std::uint8_t* RecBuffer, bool) override {
    std::memset(RecBuffer, 0, static_cast<std::size_t>(RecordSize()));
    return 0;
  }
  // Appends the record and adds its items to every index.
  std::int32_t AppendRecord(std::uint8_t* RecBuffer, TVuvBlobDataList&) override {
    // The record is stored before the indexes are updated because its number, the new size of the
    // list, goes into the index items. If an index then fails, its negative code is returned and
    // the record stays in the list.
    FRecords.emplace_back(RecBuffer, RecBuffer + RecordSize());
    ++appended;
    const auto recNo = static_cast<std::int32_t>(FRecords.size());
    for (TVuvIndexNo i = 0; i <= FLastIndexNo; ++i) {
      TVuvIndexFile* f = FIndexFiles[static_cast<std::size_t>(i)].get();
      // Empty slots and index files that cannot be opened are passed over, not reported as errors.
      if (!f || !CheckIndexOpen(i, true)) continue;
      auto item = f->CreateLongIndexInfo();
      const std::int32_t n = CalcIndexInfo(RecBuffer, f->IndexDef(), recNo, item.get());
      if (n < 0) return n;
      // Items of variable size are added with the length just calculated plus 4, so n = 10 gives
      // 14; the others use the fixed item size of the index.
      const std::int16_t r = f->Add_Index(item.get(), f->IndexDef()->IsVarSize ? n + 4 : f->IndSize());
      if (r < 0) return r;
    }
    return recNo;
  }
  std::int32_t append(const std::vector<std::uint8_t>& Buffer) {
    // Bypasses the indexes and the appended counter, which suits records that must exist before an
    // index is built. An empty buffer makes a gap that looks like a deleted record.
    FRecords.push_back(Buffer);
    return static_cast<std::int32_t>(FRecords.size());
  }
  std::int16_t DeleteRecord(std::uint8_t*, std::int32_t RecNo) override {
    // The buffer is emptied but its element stays, so later records keep their numbers. Index
    // items are not removed here, and a number outside the list throws.
    FRecords.at(static_cast<std::size_t>(RecNo - 1)).clear();
    return 0;
  }
  std::int16_t BerechneFormeln(std::uint8_t*, TVuvCalculationPurposes) override { return 0; }
  // Only looks ahead: the id is not used up until SetAutoNum draws it.
  std::int32_t ReadNextRecordId() override { return FLastRecordId + 1; }
  std::int16_t DoGetLinkString(std::int32_t RecordId, String& Str) override {
    Str = u"#" + IntToStr(RecordId);
    return 0;
  }
  std::int32_t ClearDat() override {
    // Numbering starts again at 1, but the last record id, the blob texts and the index files are
    // left as they are.
    FRecords.clear();
    return 0;
  }
  std::int16_t Flush(std::int32_t) override { return 0; }
  void Undo() override {}
  std::int16_t GetBaseField(std::int16_t AFieldNo, String& TableName, String& ColumnName) override {
    TableName = Name();
    ColumnName = GetPhysicalColumnName(AFieldNo);
    return 0;
  }
  std::int16_t Check(TVuvRelation*, const TVuvProgressFunc&) override { return 0; }
  bool CanRealDelete() override { return false; }

  // ---- Full text: none ------------------------------------------------------------------
  std::int16_t FindFtIndexNo(const TVuvColumnNoList&) override { return -1; }
  String GetRealIndexName(const String& IndexName) override { return IndexName; }
  std::int16_t GetFullTextIndexNo(const String&) override { return -1; }
  std::int16_t SearchFullText(const TVuvColumnArray&, const String&, TVuvFulltextResult*, std::int16_t,
                              const TVuvProgressFunc&) override {
    return -6;
  }

  int appended = 0;
  std::int32_t FLastRecordId = 0;

 private:
  void SetRecordIdInBuffer(std::uint8_t* RecBuffer, std::int32_t Id) {
    // memcpy is used because the field may lie at an unaligned position. The record id field
    // number must be above 0, which SetAutoNum checks before calling.
    std::memcpy(RecBuffer + FColumnDefs[FRecordIdFieldNo - 1]->Position, &Id, 4);
  }
  TVuvIndexNo freeIndexNo() {
    // Slots 0 to 49 are handed out from level 4 on, and 0 to 14 below it.
    const int limit = FLevel >= 4 ? 50 : 15;
    for (int i = 0; i < limit; ++i)
      if (!FIndexFiles[static_cast<std::size_t>(i)]) return static_cast<TVuvIndexNo>(i);
    return -1;
  }
  // Builds the new index's file from all records.
  std::int16_t buildIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, const TVuvProgressFunc& ProgFun);

  std::int16_t FLevel;
  String FName;
  String FFolder;
  bool FOpen = false;
  std::vector<std::vector<std::uint8_t>> FRecords;
  // Block n is element n - 1. Elements are only added, so an index stored in a record stays valid.
  std::vector<AnsiString> FBlobs;
  std::array<std::unique_ptr<TVuvIndexFile>, 51> FIndexFiles{};
  TVuvPageManager* FManager = nullptr;
  ZazFileSystem* FIndexFileSystem = nullptr;
  std::int32_t FClientHdl = 1;
};

inline std::int16_t TestRelation::buildIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity,
                                                 const TVuvProgressFunc& ProgFun) {
  return ErzeugeIndexFile(IndexNo, Capacity, false, ProgFun);
}

// Records every notification as a line of text.
class RecordingListener : public IRelationListener {
 public:
  explicit RecordingListener(std::string Tag = "L") : tag(std::move(Tag)) {}
  String GetTag() override { return String(tag.begin(), tag.end()); }
  void RecordDeleted(std::int32_t RecNo, std::int32_t MovedRecNo) override {
    log("deleted " + std::to_string(RecNo) + " " + std::to_string(MovedRecNo));
  }
  void RecordChanged(std::int32_t RecNo) override { log("changed " + std::to_string(RecNo)); }
  void RelationChanged() override { log("relation changed"); }
  void RelationEmptied() override { log("emptied"); }
  void CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) override {
    // Only ever withdraws permission and does not grant it, so a refusal already given by another
    // listener stands. The default -1 matches no real index.
    if (usesIndex == IndexNo) Allowed = false;
  }
  void IndexRemoved(TVuvIndexNo IndexNo) override { log("index removed " + std::to_string(IndexNo)); }
  // Record numbers start at 1, so the default 0 stands for no record being edited.
  bool IsEditing(std::int32_t RecNo) override { return editing == RecNo; }

  std::string tag;
  std::vector<std::string> events;
  std::vector<std::string>* shared = nullptr;  // a log several listeners write in order
  TVuvIndexNo usesIndex = -1;
  std::int32_t editing = 0;
  std::function<void()> onEvent;

 private:
  void log(const std::string& e) {
    // Both lists are written before onEvent runs, so the callback already sees the event that
    // triggered it. In the shared log the tag tells the listeners apart, as in "L: changed 5";
    // that log belongs to the test and must outlive its listeners.
    events.push_back(e);
    if (shared) shared->push_back(tag + ": " + e);
    if (onEvent) onEvent();
  }
};

}  // namespace tabletest
