#pragma once
// The data file of ordinary tables: records of one fixed size stored one behind the other
// after the table header, record n at FFileOffset + (n - 1) x RecordSize, each enciphered on
// its own with the table's cipher. The stored record count is authoritative; the storage
// is kept exactly as long as the header plus the records, rounded up to whole pages.
//
// Every file begins with the UInt32 magic 0xFF57AA64 and the Int16 table level.
//
// Levels 5 and 6: cipher code (byte 6), record count (7), reserved (11), next record id
// (15), reserved (19), the index-name area at 23 and the definition block at 4525; the
// records start where the block ends.
//
// Levels 2 to 4: a packed header written field after field from byte 6: collation (levels 3
// and 4, a short string of 3), record count, record size, column count, capacity (level 4),
// the index-name area (15 or 50 slots of 45 bytes), the column descriptors, the scrambled
// password field, the verification text (level 4), enumeration values, calculations, value
// ranges, keys, checks and foreign keys (level 4), and for tables with a record-id column the
// record-id index in the 50-byte vector form and the next record id. The records start right
// behind it. Definitions that do not fit these fields are refused with an engine error
// (never cut): see CheckOldLevelDefinition.
//
// Level 1 files are neither written nor read: opening one answers the error of an old table
// that must be upgraded (124), like any file without the magic.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvDataFile.h"

// The value range of one column of a level 2 to 4 table.
struct TRangeBounds {
  std::int16_t B_Nr = 0;  // 1-based column number
  double B_von = 0;       // lower bound
  double B_bis = 0;       // upper bound
};

struct TRangeListItem {
  TRangeBounds RangeBounds;
  std::unique_ptr<TRangeListItem> Next;
};

// A singly linked list of value ranges, in column order.
class TRangeList {
 public:
  TRangeList() = default;
  TRangeList(const TRangeList&) = delete;
  TRangeList& operator=(const TRangeList&) = delete;
  ~TRangeList() { Clear(); }
  void Add(const TRangeBounds& Bounds);
  void Clear();
  const TRangeListItem* First() const { return FFirst.get(); }
  // The range of column ColumnNo (1-based); none when the list holds none.
  const TRangeBounds* Find(std::int16_t ColumnNo) const;
  int Count() const;

 private:
  std::unique_ptr<TRangeListItem> FFirst;
};

class TVuvHeapDataFile : public TVuvDataFile {
 public:
  static constexpr std::uint32_t kMagic = 0xFF57AA64u;
  static constexpr std::int64_t kDefinitionBlockPosition = 4525;
  static constexpr std::int32_t kMaxRecordCount = 2147483647;

  TVuvHeapDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage);
  ~TVuvHeapDataFile() override;

  bool CanDelete() override { return false; }
  bool IsOpen() override;
  std::int64_t StorageSize() override;
  // A closed file keeps its last count in memory but holds no records.
  std::int32_t RecordCount() override { return IsOpen() ? FFileSize : 0; }
  std::int32_t IndexNameAreaOffset() override;
  std::int32_t IndexNameAreaSize() override;
  std::int32_t RecordCountOffset() override;
  std::int32_t NextRecordIdOffset() override;

  std::int16_t Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity,
                    String& CollationName, TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs,
                    TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs) override;
  // ColumnDefs is required (nil is refused with error 134 before anything is written); the
  // other lists may be nil.
  std::int16_t NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity,
                       const String& CollationName, const TVuvNamedDefs* Types, const TVuvColumnDefs* ColumnDefs,
                       const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* KeyDefs,
                       const TVuvNamedDefs* ForeignKeyDefs) override;
  std::int16_t Close() override;
  std::int16_t Clear() override;
  void Invalidate() override;
  bool CanAppend() override { return FFileSize < kMaxRecordCount; }
  std::int32_t GetFirstRecordNo() override;
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override;
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override;
  std::int32_t GetLastRecordNo() override;
  // Record numbers outside 1 to the record count answer -19 (error 19 recorded).
  std::int16_t ReadRecord(std::int32_t RecNo, void* Buffer) override;
  std::int16_t WriteRecord(std::int32_t RecNo, void* Buffer) override;
  std::int32_t InsertRecord(void* RecBuffer) override;
  // Removes the last record (a heap file cannot remove others); -19 on an empty file.
  std::int16_t DeleteRecord(std::int32_t RecNo) override;
  std::int16_t ReadIndexNames() override;
  std::int16_t WriteIndexNames() override;
  void DeleteIndexName(TVuvIndexNo IndexNo) override;

  // File offset of record 1.
  std::int64_t FileOffset() const { return FFileOffset; }

  // The stored bytes of the records that lie whole on the page the file's cursor holds, for a
  // reader that judges records without copying them: when record RecNo is one of them and no
  // cipher changes the bytes (the page holds enciphered ones), the address of record First,
  // the records First to Last (RecNo among them) one behind the other. They are read only,
  // and only until the next read or write of this file moves the cursor. nullptr otherwise:
  // ReadRecord copies the record.
  const std::uint8_t* RecordsInPlace(std::int32_t RecNo, std::int32_t& First, std::int32_t& Last);

  // Checks that a level 2 to 4 definition fits the fields of the packed header: 0, or the
  // negated engine error (recorded) that refuses it.
  std::int16_t CheckOldLevelDefinition(std::int16_t Level, ZazCryptor* Cryptor, const String& CollationName,
                                       const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                                       const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs);

  std::int32_t FFileSize = 0;
  std::int64_t FFileOffset = 0;
  TRangeList FBerList;

 private:
  // The bytes of the record at Position in the entry the file's page cursor holds, when the
  // cursor stands on its page and the record lies on it whole; nullptr otherwise.
  const std::uint8_t* heldRecordBytes(std::int64_t Position);
  // Writes the record count and sets the storage's page count to cover header and records.
  std::int16_t StoreRecordCount();
  // The real length of the file on disk (the cache rounds up to whole tiles).
  std::int64_t FileLengthOnDisk();
  void RepairShortFile(bool ReadOnly);
  void OpenNewLevels(ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName, TVuvNamedDefs* Types,
                     TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs,
                     TVuvNamedDefs* ForeignKeyDefs);
  void OpenOldLevels(ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName, TVuvColumnDefs* ColumnDefs,
                     TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs, TVuvNamedDefs* ForeignKeyDefs);
  void WriteNewLevelHeader(std::int32_t Capacity, const String& CollationName, const TVuvColumnDefs* ColumnDefs,
                           const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* KeyDefs,
                           const TVuvNamedDefs* ForeignKeyDefs);
  void WriteOldLevelHeader(std::int32_t Capacity, const String& CollationName, const TVuvColumnDefs* ColumnDefs,
                           const TVuvNamedDefs* CheckDefs, const TVuvNamedDefs* KeyDefs,
                           const TVuvNamedDefs* ForeignKeyDefs);
  // Chooses the cipher of a level 2 to 4 table from its password field and checks the key
  // (and at level 4 the verification text); a wrong key raises error 38.
  void checkOldLevelKey(ZazCryptor* Cryptor, const AnsiString& Field, std::vector<std::uint8_t>& Verification,
                        std::int16_t ColumnCount);
  // The index-name slots of levels 2 to 4 as bytes of the area.
  std::vector<std::uint8_t> OldIndexNameArea() const;
  int MaxOldIndexNames() const { return FLevel == 4 ? 50 : 15; }
  std::int16_t RecordIdColumnNo(const TVuvColumnDefs* ColumnDefs) const;

  bool FReadOnly = false;
  // A page cursor of its own on the first page, where the record count lies: an append writes
  // its record through the file's cursor and the count through this one, and neither moves.
  std::unique_ptr<TVuvStoragePageSite> FCountPage;
};
