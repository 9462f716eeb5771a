#pragma once
// The index side of a relation: index definitions from their texts and their checks, the items
// (keys) of records and of key texts, the creation of index files and their building from all
// records (sorted in chunks of a limited size), and the removal of indexes. A relation owns one
// and forwards its index operations to it; the builder reads the relation's columns, level and
// index files and works under the relation's locks.

#include <cstdint>
#include <memory>

#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "platform/rtl/RtlString.h"

class TVuvRelation;
enum TVuvAccessType : std::uint8_t;

class TVuvIndexBuilder {
 public:
  explicit TVuvIndexBuilder(TVuvRelation& Relation) : FRelation(Relation) {}
  TVuvIndexBuilder(const TVuvIndexBuilder&) = delete;
  TVuvIndexBuilder& operator=(const TVuvIndexBuilder&) = delete;

  // ---- Index definitions ------------------------------------------------------------------
  std::int16_t CalcIndexDefinition(const String& IndexSpecification, bool Unique,
                                   std::unique_ptr<TVuvSortDef>& IndexDef);
  std::int16_t CalcIndexDefinition(TVuvSortDef* IndexDef);
  bool CheckIndexDefinition(TVuvSortDef* IndexDefinition);
  String CalcIndexSpecification(const TVuvSortDef* IndexDef, bool Readable, bool FieldNumbers, int WithSize,
                                bool Reverse) const;
  String GetIndexSpecification(TVuvIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize, bool Reverse);

  // ---- Items ------------------------------------------------------------------------------
  std::int32_t CalcIndexInfo(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                             PVuvLongIndexInfo IndexInfo);
  std::int32_t CalcIndexInfoC(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                              PVuvLongIndexInfo IndexInfo);
  std::int32_t CalcIndexInfoH(const std::uint8_t* RecBuffer, const TVuvSortDef* IndexDef, std::int32_t RecordNo,
                              PVuvLongIndexInfo IndexInfo);
  std::int16_t CalcRecordIdIndexInfo(std::int32_t RecordId, std::int32_t RecordNo, PVuvLongIndexInfo IndexInfo);
  std::int16_t StringToIndex(TVuvIndexNo IndexNo, const String& Str, std::int32_t RecordNo, char16_t Separator,
                             PVuvLongIndexInfo IndexInfo);
  std::int16_t CalcRangeInfo(TVuvAccessType AccessType, TVuvIndexNo IndexNo, const String& IndStr,
                             PVuvLongIndexInfo IndexInfo, char16_t Separator, bool First);
  void CompleteIndexInfo(PVuvLongIndexInfo IndexInfo, TVuvIndexNo IndexNo, std::int16_t LevelCount, bool Upper);
  void WriteIndexInfo(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::uint8_t* Buffer);
  void IndString(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo, String& Str);
  std::int16_t FindIndexField(std::int16_t FieldNo, TVuvIndexNo IndexNo, std::int32_t& Pos,
                              const TVuvLongIndexInfo* IndexInfo = nullptr);
  bool GetValueFromIndex(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* IndexInfo, std::int16_t FieldNo,
                         TVuvDataValue& Value);
  bool IsSortInfoNull(const std::uint8_t* RecordPtr, const TVuvSortDef* SortDef);

  // ---- Creating, building and removing index files ----------------------------------------
  std::int16_t CreateIndex(const String& IndexName, const String& IndexText, bool Unique, std::int32_t Capacity,
                           const TVuvProgressFunc& ProgFun);
  std::int16_t CreateIndex(TVuvSortDef* IndexDef, std::int32_t Capacity, const TVuvProgressFunc& ProgFun);
  std::int16_t CreateTempIndex(std::unique_ptr<TVuvSortDef> IndexDef);
  std::int16_t ErzeugeIndexFile(TVuvIndexNo IndexNo, std::int32_t Capacity, bool Repair,
                                const TVuvProgressFunc& ProgFun);
  std::int16_t CheckIndexRemovable(TVuvIndexNo IndexNo);
  void DropIndex(TVuvIndexNo IndexNo);
  bool PurgeUnusedIndexes();

 private:
  // 0 when no two items of the whole index share one key; else error 30 naming the index.
  std::int16_t CheckUniqueItems(TVuvIndexNo IndexNo);

  TVuvRelation& FRelation;
};
