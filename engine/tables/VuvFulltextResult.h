#pragma once
// The outcome of a full-text search over one relation: which records are hits (one bit per
// record number), for which columns and search text. Search conditions combine partial
// results with and, or and or-not; a cursor or accessor finally applies the hits to its
// bookmark list.

#include <cstdint>
#include <memory>

#include "engine/storage/VuvBitArray.h"
#include "engine/storage/VuvBookmarkList.h"
#include "engine/tables/VuvRelation.h"

class TVuvFulltextResult : public TObject {
 public:
  // Modes of ApplyToBookmarks.
  static constexpr std::int16_t ModeReplace = 1;
  static constexpr std::int16_t ModeFlip = 2;
  static constexpr std::int16_t ModeRemoveHits = 3;
  static constexpr std::int16_t ModeRemoveNonHits = 6;

  explicit TVuvFulltextResult(std::int32_t MaxRecordCount);
  TVuvFulltextResult(const TVuvColumnArray& Columns, const String& SearchExpression, std::int32_t MaxRecordCount);
  static std::unique_ptr<TVuvFulltextResult> CreateCopy(const TVuvFulltextResult& Source);
  std::unique_ptr<TVuvFulltextResult> Clone() const { return CreateCopy(*this); }

  const TVuvColumnArray& Columns() const { return FColumns; }
  const String& SearchExpression() const { return FSearchText; }
  // Record numbers from 1 to MaxRecordCount can be held; raising it adds non-hits.
  std::int32_t MaxRecordCount() const { return FHitList->Length(); }
  void SetMaxRecordCount(std::int32_t Value);
  const TVuvBitArray& HitList() const { return *FHitList; }

  void Clear();
  // Every record from 1 to MaxRecordCount is a hit.
  void Fill();
  // Makes RecordNo a hit when it lies from 1 to MaxRecordCount; Relevance is not kept. 0.
  std::int32_t AppendReference(std::int32_t RecordNo, std::int8_t Relevance);
  void RemoveReference(std::int32_t RecordNo);
  bool IsIncluded(std::int32_t RecordNo) const;
  std::int8_t GetRelevance(std::int32_t) const { return 0; }
  // Hits := hits and / or / or not the other result's hits. A record the other result cannot
  // hold counts as none of its hits; no record beyond MaxRecordCount ever becomes a hit.
  void AndFTResult(const TVuvFulltextResult& FulltextResult);
  void OrFTResult(const TVuvFulltextResult& FulltextResult);
  void OrNotFTResult(const TVuvFulltextResult& FulltextResult);
  void IntersectWithBitArray(const TVuvBitArray& BitArray);
  // The hit list takes BitArray's bytes over the common length.
  void CopyFromBitArray(const TVuvBitArray& BitArray);
  // Mode 1 replaces the list by the hits in ascending order; 2 flips every hit; 3 removes the
  // hits; 6 removes the records that are no hits; other modes change nothing.
  void ApplyToBookmarks(TVuvBookmarkList& Bookmarks, std::int16_t Mode) const;

 private:
  // Clears the bits of the storage at and beyond MaxRecordCount.
  void clearPadding();

  TVuvColumnArray FColumns;
  String FSearchText;
  std::unique_ptr<TVuvBitArray> FHitList;
};
