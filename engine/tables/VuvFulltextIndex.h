#pragma once
// Full-text index: the words of a table's indexed columns, kept as items (record number, word
// id, occurrence count, column mask) ordered by word id and record number, and a dictionary
// that gives every word its id.
//
// Changes are collected in a keyword buffer (an ordered map of words under the keyword
// column's collation, one reference entry per word, record and change) and merged into the
// items by ApplyScan in ascending word order.
//
// In this build the items are held in an ordered in-memory store in their packed form and the
// dictionary is reached through IVuvFulltextDictionary.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/tables/VuvFulltextResult.h"

// Widths of the occurrence count (C) and the column mask (M) of an item; an item is
// 8 + C + M bytes.
struct TVuvFulltextItemLayout {
  int CountSize = 2;
  int MaskSize = 0;
  int ItemSize() const { return 8 + CountSize + MaskSize; }
};
TVuvFulltextItemLayout FulltextItemLayout(std::int16_t TableLevel, int ColumnCount);

// One unpacked item.
struct TVuvFulltextItem {
  std::int32_t RecordNo = 0;
  std::int32_t WordId = 0;
  std::int32_t Count = 0;
  std::uint64_t Mask = 0;
  bool operator==(const TVuvFulltextItem&) const = default;
};
// Writes Item into Dest (ItemSize bytes) limiting the count as the layout requires.
void PackFulltextItem(const TVuvFulltextItemLayout& Layout, std::int16_t TableLevel, const TVuvFulltextItem& Item,
                      std::uint8_t* Dest);
// Reads an item back: below level 6 the count is limited to 255 and every mask bit is set.
TVuvFulltextItem UnpackFulltextItem(const TVuvFulltextItemLayout& Layout, std::int16_t TableLevel,
                                    const std::uint8_t* Src);

// The separator set of a level when nothing else is set (level 6: the 32 control separators
// first).
String DefaultFulltextSeparators(std::int16_t TableLevel);
// Splits Text into words at the separators.
std::vector<String> SplitFulltextWords(const String& Text, const String& Separators);

// The words of the dictionary. Word ids are the dictionary records' ids.
class IVuvFulltextDictionary {
 public:
  virtual ~IVuvFulltextDictionary() = default;
  // The id of Word (under the dictionary's collation), 0 when it is missing.
  virtual std::int32_t Lookup(const String& Word) = 0;
  // Appends Word; its new id, or a negative engine error.
  virtual std::int32_t Append(const String& Word) = 0;
  // The first word, in keyword order, that sorts after (After, AfterId) and begins with Prefix
  // under the collation; false when none. Start with an empty After and AfterId 0.
  virtual bool NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterId, String& Word,
                              std::int32_t& Id) = 0;
  virtual void Clear() = 0;
  virtual std::uint32_t LocaleId() const = 0;
  virtual TStrCmpOptions CompareOptions() const = 0;
};

// A dictionary kept in memory, ordered by keyword; ids are handed out from 1 and never reused.
class TVuvMemoryDictionary : public IVuvFulltextDictionary {
 public:
  explicit TVuvMemoryDictionary(std::uint32_t LocaleId = 512, TStrCmpOptions Options = 0);
  std::int32_t Lookup(const String& Word) override;
  std::int32_t Append(const String& Word) override;
  bool NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterId, String& Word,
                      std::int32_t& Id) override;
  void Clear() override { FWords.clear(); }
  std::uint32_t LocaleId() const override { return FLocaleId; }
  TStrCmpOptions CompareOptions() const override { return FOptions; }
  std::size_t Count() const { return FWords.size(); }

 private:
  struct Key {
    String Word;
    std::int32_t Id;
  };
  struct Less {
    std::uint32_t LocaleId;
    TStrCmpOptions Options;
    bool operator()(const Key& A, const Key& B) const;
  };
  std::uint32_t FLocaleId;
  TStrCmpOptions FOptions;
  std::int32_t FNextId = 1;
  std::map<Key, bool, Less> FWords;
};

// A reference entry of the keyword buffer: the change of one word in one record.
struct TVuvFulltextReference {
  std::int32_t RecordNo = 0;
  std::int16_t Count = 0;
  std::int16_t LastColumnNo = 0;
  std::int16_t LastColumnCount = 0;
  std::int64_t ChangedMask = 0;
  std::int64_t PresentMask = 0;
  std::int32_t PrevIndex = -1;
};

// The words collected since the last apply, ordered under the keyword column's collation
// (compared over the common length, the shorter word first when that part is equal). A
// balanced ordered map keeps sorted input at logarithmic cost per word.
class TKeywordBuffer {
 public:
  TKeywordBuffer(std::uint32_t LocaleId, TStrCmpOptions Options);
  void Clear();
  void Reset() { Clear(); }
  void ChangeWordFrequencyW(const String& Word, std::int32_t RecordNo, std::int64_t ColumnMask,
                            std::int16_t ColumnNo, std::int16_t Delta);
  std::int32_t NodeCount() const { return static_cast<std::int32_t>(FKeywords.size()); }
  const std::vector<TVuvFulltextReference>& References() const { return FReferenceList; }
  // Visits the words in ascending order with the index of their newest reference entry.
  void ForEachWord(const std::function<void(const String& Word, std::int32_t LastReference)>& Visit) const;
  void SetCollation(std::uint32_t LocaleId, TStrCmpOptions Options);

 private:
  struct Less {
    std::uint32_t LocaleId;
    TStrCmpOptions Options;
    bool operator()(const String& A, const String& B) const;
  };
  std::map<String, std::int32_t, Less> FKeywords;
  std::vector<TVuvFulltextReference> FReferenceList;
};

class TVuvFulltextIndex : public TObject {
 public:
  TVuvFulltextIndex(const String& Name, std::int16_t TableLevel);

  const String& Name() const { return FName; }
  std::int16_t Version() const { return FTableLevel; }
  // Takes the dictionary (not owned) and its collation.
  void SetDictionary(IVuvFulltextDictionary* Dictionary);
  IVuvFulltextDictionary* Dictionary() const { return FDictionary; }
  void SetAutoInsert(bool Value) { FAutoInsert = Value; }
  bool AutoInsert() const { return FAutoInsert; }

  // At most 64 columns (else EVuvEngine 117); fixes the item layout.
  void SetColumns(const TVuvColumnNoList& Columns);
  const TVuvColumnNoList& Columns() const { return FColumns; }
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  bool IncludesColumn(std::int16_t ColumnNo) const;
  // All 64 bits for an empty list; columns that are not indexed give no bit.
  std::int64_t CalcColumnMask(const TVuvColumnNoList& ColumnNos) const;
  const TVuvFulltextItemLayout& Layout() const { return FLayout; }

  String Separators() const;
  // Level 6 only (else EVuvEngine 117): the control separators followed by the given ones.
  void SetSeparators(const String& Value);
  const String& SeparatorSet() const { return FSeparators; }

  // ---- Collecting and applying changes --------------------------------------------------
  void StartScan() { FKeywordBuffer.Reset(); }
  void InsertStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo);
  void RemoveStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo);
  void UpdateStrings(const TVuvBlobDataList& OrigStrings, const TVuvBlobDataList& NewStrings, std::int32_t RecordNo);
  std::int32_t GetCurrentWordCount() const { return FKeywordBuffer.NodeCount(); }
  // Merges the buffer into the items and empties it. A word whose dictionary append fails is
  // left out (its entries dropped) and the first such error is the result (negative); else 0.
  std::int16_t ApplyScan();
  void Clear() { FItems.clear(); }
  // Refills the items from the records 1..RecordCount whose texts ReadTexts gives (false: no
  // such record), applying the buffer whenever it holds more than 10000 words. The
  // dictionary is emptied first when ClearDictionary is set. Answers the number of batches
  // applied, or the first negative ApplyScan result.
  std::int32_t Refresh(std::int32_t RecordCount,
                       const std::function<bool(std::int32_t RecNo, TVuvBlobDataList& Texts)>& ReadTexts,
                       bool ClearDictionary);
  static constexpr std::int32_t kBatchWords = 10000;

  // ---- Items -------------------------------------------------------------------------------
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(FItems.size()); }
  // Every item in item order (word id, then record number), unpacked.
  std::vector<TVuvFulltextItem> Items() const;
  // The items of one word id, in record order.
  std::vector<TVuvFulltextItem> ItemsOfWord(std::int32_t WordId) const;
  // The packed bytes of the item (record, word), empty when there is none.
  std::vector<std::uint8_t> PackedItem(std::int32_t RecordNo, std::int32_t WordId) const;

  // The next dictionary word matching Pattern ("*" any sequence, "?" one character) after the
  // position (Word, RecNo); answers its id (the word id of the items), 0 when none.
  std::int32_t FindWord(const String& Pattern, String& Word, std::int32_t& RecNo);

  // ---- Searching -----------------------------------------------------------------------------
  void Search(const String& SearchExpression, std::int64_t ColumnMask, TVuvFulltextResult& FulltextResult);
  // The hits in ascending record order (the column mask and exclusions applied) appended to
  // Bookmarks; MaxRecordCount bounds the record numbers.
  void Search(const String& SearchExpression, std::int64_t ColumnMask, std::int32_t MaxRecordCount,
              std::vector<std::int32_t>& Bookmarks);

 private:
  void CollectText(const TVuvBlobData& Entry, std::int32_t RecordNo, std::int16_t Delta);

  String FName;
  std::int16_t FTableLevel;
  IVuvFulltextDictionary* FDictionary = nullptr;
  bool FAutoInsert = true;
  TVuvColumnNoList FColumns;
  std::vector<std::int64_t> FColumnMap;
  TVuvFulltextItemLayout FLayout;
  String FSeparators;
  TKeywordBuffer FKeywordBuffer;
  // Packed items keyed by (word id, record number).
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint8_t>> FItems;
};
