#pragma once
// The key side of a relation: comparing the items of its indexes under their definitions (the
// comparison the index files and the sorter call back into), measuring items, and finding
// records by key, by record id and by identification text. A relation owns one and forwards
// its key operations to it; the searcher reads the relation's columns, level and index files.

#include <cstdint>
#include <cstring>

#include "engine/storage/VuvBookmarkList.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "platform/rtl/RtlString.h"

class TVuvRelation;

namespace tables {

// A value of type T at an address of any alignment.
template <typename T>
T readAt(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the text length stored in a field of Bytes bytes (null byte included) stays inside
// it; other types always fit.
bool storedTextFits(const std::uint8_t* Field, std::int32_t Bytes, std::int16_t Type, std::int32_t FieldSize,
                    bool HasNullByte, std::int16_t Level);

}  // namespace tables

class TVuvKeySearch {
 public:
  explicit TVuvKeySearch(TVuvRelation& Relation) : FRelation(Relation) {}
  TVuvKeySearch(const TVuvKeySearch&) = delete;
  TVuvKeySearch& operator=(const TVuvKeySearch&) = delete;

  // ---- Comparing and measuring items ----------------------------------------------------
  std::int32_t CompareFields(const std::uint8_t* Value1, const std::uint8_t* Value2, std::int16_t DataType,
                             std::int32_t DataSize1, std::int32_t DataSize2, std::int32_t FieldSize, bool HasNullByte,
                             std::uint32_t LocaleId, TStrCmpOptions Options);
  bool IndexLess(const void* X, const void* Y, const TVuvSortDef* SortDef, TStrCmpOptions Options, bool& Unique);
  std::int32_t IndexItemMeasure(const std::uint8_t* Item, std::int32_t Size, const TVuvSortDef* SortDef);
  // Writes kSortPrefixBytes bytes whose order agrees with IndexLess (options 0): when the
  // prefixes of two items differ, IndexLess orders the items as the bytes; equal prefixes say
  // nothing. Made from the first level (a number, or a text of the built-in collation); for a
  // one-level key of a number or a null value the record number follows, so that the prefix
  // orders completely. False when the first level gives no prefix.
  static constexpr int kSortPrefixBytes = 16;
  bool IndexSortPrefix(const TVuvLongIndexInfo* Item, const TVuvSortDef* SortDef, std::uint8_t* Out);
  bool RecordTextsFit(const std::uint8_t* Record);
  TVuvItemSizeFunc IndexItemSizeFunction(TVuvIndexFile* File);
  std::int32_t FindSortKeyDiff(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2,
                               const TVuvSortDef* SortDef);
  bool IsSameIndexKey(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef);
  bool IsSameIndexInfo(const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2, const TVuvSortDef* IndexDef);
  // IsSameIndexKey for two items of an index file: through its bound order when it has one.
  bool IsSameKeyIn(const TVuvIndexFile* File, const TVuvLongIndexInfo* Value1, const TVuvLongIndexInfo* Value2);
  std::int16_t TestFilterRange(TVuvIndexNo IndexNo, const TVuvLongIndexInfo* RangeLowerIndexInfo,
                               const TVuvLongIndexInfo* RangeUpperIndexInfo, const TVuvLongIndexInfo* TestIndexInfo,
                               TStrCmpOptions Options);
  TVglFun IndexCompareFunction(const TVuvSortDef* SortDef);
  // The order of IndexLess under SortDef with the empty option set, bound now: the levels'
  // columns, null-byte rules and collations are looked up once, and a key of one 32-bit
  // integer level compares in place. None for a calculated key. The order reads SortDef's
  // levels on every comparison, so it lives no longer than the definition; when the
  // relation's columns or level change it compares as IndexLess does.
  std::unique_ptr<TVuvKeyOrder> BindKeyOrder(const TVuvSortDef* SortDef);
  static std::int16_t DataFileOnCompareKeys(const void* Key1, std::int32_t Offset1, const void* Key2,
                                            std::int32_t Offset2, const void* CompareInfo);
  static std::int16_t CompareFTKeys(const void* Key1, std::int32_t Offset1, const void* Key2, std::int32_t Offset2,
                                    const void* CompareInfo);

  // ---- Finding records ------------------------------------------------------------------
  std::int32_t LocateRecord(const std::uint8_t* RecBuffer, TVuvIndexNo IndexNo);
  std::int32_t FindRecordId(std::int32_t RecordId);
  std::int32_t FindIdInfo(const String& IdInfo, std::int16_t& MatchKind);
  std::int16_t SortBookmarks(const String& IndexExpression, TVuvBookmarkList& Bookmarks);
  void InsertRecordIntoBookmarks(std::int32_t RecNo, TVuvBookmarkList& Bookmarks, TVuvIndexNo IndexNo);

 private:
  TVuvRelation& FRelation;
};
