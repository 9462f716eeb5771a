#pragma once
// The B+-tree data file: the records of a table are the items of a B+-tree kept in the data
// file itself and ordered by their record id (the first four bytes of every record, a signed
// 32-bit number), so a record's number is its record id and deleted records leave no gaps.
//
// Layout (little-endian, pages of 4096 bytes):
//   0     Int32   magic 20012002
//   4     Int16   table level
//   6     Int32   next record id
//   10    Byte    cipher code of the table
//   11    22      tree header
//   33    4502    index-name area
//   4535          definition block, ending on a multiple of 8192 bytes
// The tree's pages follow the definition block: the tree's first page is the one where the
// block ends, and the file keeps the block and the tree's pages whole.
//
// A record of an enciphered table is stored with its id plain (the tree orders by it) and the
// rest enciphered with the table's cipher. A record is one tree item, so it must fit in half
// a tree page: larger records belong in the heap data file.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvDataFile.h"

class TVuvBPlusDataFile : public TVuvDataFile {
 public:
  static constexpr std::int32_t kMagic = 20012002;
  static constexpr std::int32_t kTreeHeaderOffset = 11;
  static constexpr std::int64_t kDefinitionOffset = 4535;
  static constexpr std::int32_t kTreePageSize = 4096;

  TVuvBPlusDataFile(TVuvServices* Services, std::unique_ptr<TVuvClientStorage> Storage);
  ~TVuvBPlusDataFile() override;

  // The largest record this kind of file holds: a tree item of at most half a page.
  static constexpr std::int32_t MaxRecordSize() { return (kTreePageSize - 16) / 2; }

  bool CanDelete() override { return true; }
  bool IsOpen() override;
  // Bytes of the file in use: the header pages, the definition block and the tree's pages.
  std::int64_t StorageSize() override;
  std::int32_t RecordCount() override;
  std::int32_t IndexNameAreaOffset() override { return kTreeHeaderOffset + FTree->HeaderSize(); }
  std::int32_t RecordCountOffset() override { return 0; }
  std::int32_t NextRecordIdOffset() override { return 6; }
  // Cryptor is the table's cryptor (not owned); its method is set from the file.
  std::int16_t Open(bool ReadOnly, bool Exclusive, ZazCryptor* Cryptor, std::int32_t& Capacity, String& CollationName,
                    TVuvNamedDefs* Types, TVuvColumnDefs* ColumnDefs, TVuvNamedDefs* CheckDefs, TVuvNamedDefs* KeyDefs,
                    TVuvNamedDefs* ForeignKeyDefs) override;
  std::int16_t NewFile(std::int16_t Level, ZazCryptor* Cryptor, std::int32_t Capacity, const String& CollationName,
                       const TVuvNamedDefs* Types, const TVuvColumnDefs* ColumnDefs, const TVuvNamedDefs* CheckDefs,
                       const TVuvNamedDefs* KeyDefs, const TVuvNamedDefs* ForeignKeyDefs) override;
  std::int16_t Close() override;
  std::int16_t Clear() override;
  std::int16_t Flush() override;
  void Undo() override;
  void Invalidate() override;
  void UpdateDir() override;
  bool CanAppend() override { return true; }
  std::int32_t GetFirstRecordNo() override;
  std::int32_t GetNextRecordNo(std::int32_t RecNo) override;
  std::int32_t GetPrevRecordNo(std::int32_t RecNo) override;
  std::int32_t GetLastRecordNo() override;
  // The first stored record number at or above RecNo (a missing number is no error); kNoRecord
  // when there is none.
  std::int32_t FindRecordNo(std::int32_t RecNo);
  // -19 (error 19 recorded) when no record has the id RecNo.
  std::int16_t ReadRecord(std::int32_t RecNo, void* Buffer) override;
  // Replaces the record RecNo by Buffer; -19 when there is none.
  std::int16_t WriteRecord(std::int32_t RecNo, void* Buffer) override;
  // Answers the record's id; an id that is stored already is refused with -30.
  std::int32_t InsertRecord(void* RecBuffer) override;
  // -19 (error 19 recorded) when no record has the id RecNo.
  std::int16_t DeleteRecord(std::int32_t RecNo) override;
  std::int16_t ReadIndexNames() override { return ReadIndexNameArea(); }
  std::int16_t WriteIndexNames() override { return WriteIndexNameArea(); }
  void DeleteIndexName(TVuvIndexNo) override {}

  TVuvBPlusTree* Tree() const { return FTree.get(); }

 private:
  std::int32_t idOf(const std::uint8_t* Item) const;
  // The id of the item the tree answered with Result, or -19.
  std::int32_t answer(std::int16_t Result);
  void encipherBody(void* Record);
  void decipherBody(void* Record);
  void discardNewFile();

  std::unique_ptr<TVuvBPlusTree> FTree;
  // One record for the navigation operations; at least a tree item long.
  std::vector<std::uint8_t> FTempItemPtr;
  // The id of the record FTempItemPtr holds as stored, kNoRecord when it holds none: a walk
  // reads the record it has just stepped to without searching the tree again. Every change,
  // undo and re-read of the file forgets it.
  std::int32_t FTempItemId = kNoRecord;
};
