#pragma once
// Another table of the engine's own database as an external table: exporting creates a new
// table with the given columns and appends to it, importing reads an existing table record by
// record. Works on the catalog and the relation's default accessor.

#include <cstdint>
#include <memory>

#include "engine/client/VuvExtTable.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/tables/VuvCatalog.h"

class TExtVuvTable : public TExternalTable {
 public:
  explicit TExtVuvTable(TVuvCatalog* Catalog);
  ~TExtVuvTable() override;
  TExtVuvTable(const TExtVuvTable&) = delete;
  TExtVuvTable& operator=(const TExtVuvTable&) = delete;

  // The key (password) the table is opened with.
  void SetKey(const String& Value) { FKey = Value; }
  std::int16_t TableLevel() const { return FTableLevel; }
  void SetTableLevel(std::int16_t Value) { FTableLevel = Value; }
  // A column of the table to be created; the list takes it over.
  void AddColumnDef(std::unique_ptr<TVuvColumnDef> ColumnDef);
  const TVuvColumnDefs& ColumnDefs() const { return *FColumnDefs; }
  void CopyVuvStructure(TVuvRelation*, int) {}

  TVuvRltnIdx RltnIdx() const { return FRltnIdx; }
  TVuvAccessor* Accessor() const { return FAccessor; }

  int ColumnCount() override;
  String GetColumnName(int Index) override;
  int GetColumnType(int Index) override;
  int GetColumnWidth(int Index) override;
  // The record count and the current record's number minus 1 (-1 on no record).
  std::int64_t Size() override;
  std::int64_t Position() override;
  String GetFieldString(int ColumnIdx) override;
  // Stores into the work record; a record-id column is left to the engine.
  void SetFieldString(int ColumnIdx, const String& Str) override;
  void Open() override;
  void Close() override;
  void First() override;
  // After the last record (or a failure, which is recorded as the session's last error) the
  // accessor goes before the first record.
  void Next() override;
  void Append() override;
  void Post() override;
  void Flush() override;
  bool Eof() override;
  void AddColumn(const String&, int, int) override {}

 private:
  TVuvRelation* Relation() const;
  // After a move that answered R: nothing when it succeeded; otherwise the accessor goes before
  // the first record, and a failure that is no end of the table is the session's last error.
  void StopUnless(std::int16_t R);
  // Raises ETable with the session's last error (its text, and Code).
  [[noreturn]] void RaiseLastError(std::int16_t Code) const;

  TVuvCatalog* FCatalog;
  TVuvRltnIdx FRltnIdx = 0;
  TVuvAccessor* FAccessor = nullptr;
  String FKey;
  std::int16_t FTableLevel = 6;
  std::unique_ptr<TVuvColumnDefs> FColumnDefs;
};
