#pragma once
// Full-text index: the words of a table's indexed columns, kept as items (record number, word
// id, occurrence count, column mask) ordered by word id and record number, and a dictionary
// that gives every word its id.
//
// Changes are collected in a keyword buffer (an ordered map of words under the keyword
// column's collation, one reference entry per word, record and change) and merged into the
// items by ApplyScan in ascending word order.
//
// The items live in a B-tree in the index's own file. Page 0 of the file:
//   0      Int32 magic 0x00E537AF
//   4      Int16 table level
//   6      the B-tree's header (24 bytes: the tree's 32-bit form, also below level 4, since the
//          16-bit form keeps its fields at fixed places that the header at 6 would overlap)
//   30     Int16 column count n, then n Int16 column numbers
//          level 6 and above: Word k + k UTF-16 separator characters
//          Word m + m bytes of the dictionary table's name (system ANSI code page)
//          Int16 auto-insert flag
// The dictionary is reached through IVuvFulltextDictionary: a dictionary table bound with
// SetDictionaryAccessor, or any other implementation given to SetDictionary.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/VuvBTree.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvFulltextResult.h"

class TVuvFullTextSearchCondition;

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
  // Around one apply of collected changes: a dictionary that needs a lock takes it here and
  // raises EVuvEngine 9999 (the cause recorded) when it cannot; EndApply always follows a
  // successful BeginApply.
  virtual void BeginApply() {}
  virtual void EndApply() {}
  // The id of Word (under the dictionary's collation), 0 when it is missing.
  virtual std::int32_t Lookup(const String& Word) = 0;
  // Appends Word; its new id, or a negative engine error.
  virtual std::int32_t Append(const String& Word) = 0;
  // The first word, in keyword order, after the position AfterPos of the word After that
  // begins with Prefix under the collation: its id, with Word and Pos its keyword and
  // position (for the next call); 0 when there is none. Start with an empty After and
  // AfterPos 0.
  virtual std::int32_t NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterPos, String& Word,
                                      std::int32_t& Pos) = 0;
  // Visits, in keyword order, the words NextWithPrefix gives one call after the other from the
  // start (their ids and keywords) until Visit answers false. Here: by those calls.
  virtual void ForEachWithPrefix(const String& Prefix,
                                 const std::function<bool(std::int32_t Id, const String& Word)>& Visit);
  // Empties the dictionary; 0 or a negative engine error.
  virtual std::int16_t Clear() = 0;
  virtual std::uint32_t LocaleId() const = 0;
  virtual TStrCmpOptions CompareOptions() const = 0;
};

// A dictionary kept in memory, ordered by keyword; ids are handed out from 1 and never reused.
class TVuvMemoryDictionary : public IVuvFulltextDictionary {
 public:
  explicit TVuvMemoryDictionary(std::uint32_t LocaleId = 512, TStrCmpOptions Options = 0);
  std::int32_t Lookup(const String& Word) override;
  std::int32_t Append(const String& Word) override;
  std::int32_t NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterPos, String& Word,
                              std::int32_t& Pos) override;
  std::int16_t Clear() override {
    FWords.clear();
    return 0;
  }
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

// The dictionary table of a full-text index, reached through an accessor on it (owned):
// column 1 holds the words (a string or wide-string column), an index on column 1 finds
// them, and a word's id is its record's id. Word appends go through the accessor.
class TVuvTableDictionary : public IVuvFulltextDictionary {
 public:
  // Raises Exception "Full-text index needs index on keyword column in dictionary table" when
  // the relation has no index on column 1, and EVuvEngine 64 when it has no record-id column.
  explicit TVuvTableDictionary(std::unique_ptr<TVuvAccessor> Accessor);
  ~TVuvTableDictionary() override;
  // Write-locks the dictionary table and opens its word index (EVuvEngine 9999 on failure).
  void BeginApply() override;
  void EndApply() override;
  std::int32_t Lookup(const String& Word) override;
  std::int32_t Append(const String& Word) override;
  std::int32_t NextWithPrefix(const String& Prefix, const String& After, std::int32_t AfterPos, String& Word,
                              std::int32_t& Pos) override;
  // One walk of the word index under one read lock (the write lock of an apply when inside one).
  void ForEachWithPrefix(const String& Prefix,
                         const std::function<bool(std::int32_t Id, const String& Word)>& Visit) override;
  std::int16_t Clear() override;
  std::uint32_t LocaleId() const override { return FLocaleId; }
  TStrCmpOptions CompareOptions() const override { return FOptions; }
  TVuvAccessor* Accessor() const { return FAccessor.get(); }
  bool Wide() const { return FWide; }
  TVuvIndexNo WordIndexNo() const { return FWordIndexNo; }

 private:
  // The word as the keyword column holds it (cut to the column's length).
  String Truncated(const String& Word) const;
  void SetKeyword(std::uint8_t* Buffer, const String& Word);
  String Keyword(const std::uint8_t* Buffer);
  // The record number of the first record whose keyword equals Word, 0 when none.
  std::int32_t Locate(const String& Word);
  // Walks the word index from (Start, StartPos) on under one read lock (none inside an
  // apply), each item checked against its record, while the words begin with Prefix and
  // Visit answers true; Visit gets the record's id, word and record number.
  void WalkWithPrefix(const String& Prefix, const String& Start, std::int32_t StartPos,
                      const std::function<bool(std::int32_t Id, const String& Word, std::int32_t Pos)>& Visit);

  std::unique_ptr<TVuvAccessor> FAccessor;
  TVuvRelation* FRelation;
  TVuvIndexNo FWordIndexNo = -1;
  bool FWide = true;
  std::int32_t FMaxLength = 0;
  std::uint32_t FLocaleId = BuiltInLocaleId;
  TStrCmpOptions FOptions = 0;
  std::vector<std::uint8_t> FRecord;
  bool FApplying = false;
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
  // Each spelling met so far, with its word's entry in FKeywords (whose values stay in
  // place): a word seen again is found by its hash, without comparing by the collation.
  std::unordered_map<String, std::int32_t*> FSeen;
  std::vector<TVuvFulltextReference> FReferenceList;
};

class TVuvFulltextIndex : public TObject {
 public:
  static constexpr std::uint32_t kMagic = 0x00E537AF;
  static constexpr std::int32_t kPageSize = 4096;

  // An index whose file lives in Storage (owned).
  TVuvFulltextIndex(const String& Name, std::unique_ptr<TVuvClientStorage> Storage, std::int16_t TableLevel);
  // An index without a file: its columns, layout and separators only.
  TVuvFulltextIndex(const String& Name, std::int16_t TableLevel);
  ~TVuvFulltextIndex() override;
  TVuvFulltextIndex(const TVuvFulltextIndex&) = delete;
  TVuvFulltextIndex& operator=(const TVuvFulltextIndex&) = delete;

  const String& Name() const { return FName; }
  std::int16_t Version() const { return FTableLevel; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  std::int32_t PageSize() const { return FPageSize; }
  void SetPageSize(std::int32_t Value) { FPageSize = Value; }
  const String& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& Value) { FFieldNames = Value; }
  const String& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(const String& Value) { FDictionaryName = Value; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool IsOpen() const { return FIsOpen; }
  TVuvClientStorage* Storage() const { return FStorage.get(); }

  // Takes the dictionary (not owned) and its collation.
  void SetDictionary(IVuvFulltextDictionary* Dictionary);
  // Binds a dictionary table through an accessor on it (owned from now on): column 1 holds
  // the words and the relation must have an index on it (else Exception "Full-text index
  // needs index on keyword column in dictionary table").
  void SetDictionaryAccessor(std::unique_ptr<TVuvAccessor> Accessor);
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

  // ---- The file ------------------------------------------------------------------------------
  // Creates the file with an empty tree for the columns set; a failure undoes the storage's
  // changes and raises an engine error (the cause's, else 3 naming the file).
  void NewFile();
  // Opens the file; any failure closes the index and raises EVuvEngine 28 with the file name.
  void Open();
  void Close();
  // Rewrites the header, then writes the tree's modified pages.
  void Flush();
  void Preload();
  void Undo();
  void Update();
  void UpdateDir();
  // Empties the tree.
  void Clear();
  // Empties the dictionary; 0 or a negative engine error.
  std::int16_t ClearDictionary();
  void CheckTree(std::int32_t& ItemCount, std::int32_t& WrongSortCount);

  // ---- Collecting and applying changes --------------------------------------------------
  void StartScan();
  void InsertStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo);
  void RemoveStrings(const TVuvBlobDataList& Strings, std::int32_t RecordNo);
  void UpdateStrings(const TVuvBlobDataList& OrigStrings, const TVuvBlobDataList& NewStrings, std::int32_t RecordNo);
  // The words collected since the last apply (spellings the collation counts as one: one word).
  std::int32_t GetCurrentWordCount() const;
  // Merges the buffer into the items and empties it. A word whose dictionary append fails is
  // left out (its entries dropped) and the first such error is the result (negative); else 0.
  // The dictionary's BeginApply failing raises EVuvEngine 9999 (the buffer is emptied).
  // NewItemsOnly: the caller knows that none of the buffer's records has an item yet (a refill
  // of an emptied index, each record scanned once), so the search for an old item is skipped.
  std::int16_t ApplyScan(bool NewItemsOnly = false);
  // Refills the items from the records 1..RecordCount whose texts ReadTexts gives (false: no
  // such record), applying the buffer and flushing whenever it holds more than 10000 words.
  // The dictionary is emptied first when ClearDictionary is set. Answers the number of
  // batches applied, or the first negative ApplyScan result.
  std::int32_t Refresh(std::int32_t RecordCount,
                       const std::function<bool(std::int32_t RecNo, TVuvBlobDataList& Texts)>& ReadTexts,
                       bool ClearDictionary);
  static constexpr std::int32_t kBatchWords = 10000;
  // A refill of an emptied index may keep the items of its applies (ApplyScan(true)) in memory
  // and write them at its end, sorted, page after page: On starts keeping (and forgets what
  // was kept), off forgets what was kept. WriteRefillItems writes what was kept (the
  // occurrences of a word in a record added up) and stops keeping; 0 or a negative error.
  // More than kRefillItemLimit kept items are written at once and the keeping goes on.
  // While keeping, the words collected go to a store that lives for the whole refill: every
  // spelling is sorted into its collation's word once, and a spelling whose id an earlier apply
  // of the refill found keeps it; applies (either form) then make new items only. RecordCount
  // (the records the refill will scan, when known) sizes the kept list.
  void KeepRefillItems(bool On, std::int32_t RecordCount = 0);
  std::int16_t WriteRefillItems();
  static constexpr std::size_t kRefillItemLimit = 2000000;

  // ---- Items -------------------------------------------------------------------------------
  // The number of items (a walk over the tree).
  std::int32_t ItemCount();
  // Every item in item order (word id, then record number), unpacked.
  std::vector<TVuvFulltextItem> Items();
  // The items of one word id, in record order.
  std::vector<TVuvFulltextItem> ItemsOfWord(std::int32_t WordId);
  // Calls Visit for every item of WordId in record order.
  void ForEachItemOfWord(std::int32_t WordId, const std::function<void(const TVuvFulltextItem&)>& Visit);
  // The first item at or after (RecordNo, WordId) in item order; false when there is none.
  bool FindItem(std::int32_t RecordNo, std::int32_t WordId, TVuvFulltextItem& Found);
  // The item after the item (RecordNo, WordId); false at the end or when no such item is stored.
  bool FindNextItem(std::int32_t RecordNo, std::int32_t WordId, TVuvFulltextItem& Next);
  // The packed bytes of the item (record, word), empty when there is none.
  std::vector<std::uint8_t> PackedItem(std::int32_t RecordNo, std::int32_t WordId);

  // The next dictionary word matching Pattern ("*" any sequence, "?" one character) after the
  // position (Word, RecNo); answers its id (the word id of the items), 0 when none.
  std::int32_t FindWord(const String& Pattern, String& Word, std::int32_t& RecNo);
  // Visits the ids of every word FindWord gives one call after the other from the start, in
  // that order, the dictionary walked once.
  void ForEachWordMatching(const String& Pattern, const std::function<void(std::int32_t Id)>& Visit);

  // ---- Searching -----------------------------------------------------------------------------
  void Search(const String& SearchExpression, std::int64_t ColumnMask, TVuvFulltextResult& FulltextResult);
  // The hits in ascending record order (the column mask and exclusions applied) appended to
  // Bookmarks; MaxRecordCount bounds the record numbers. With RelevanceList, each hit's rank as
  // the walk of the condition reports it is appended there too, one per bookmark.
  void Search(const String& SearchExpression, std::int64_t ColumnMask, std::int32_t MaxRecordCount,
              std::vector<std::int32_t>& Bookmarks, std::vector<std::int16_t>* RelevanceList = nullptr);

 private:
  // The condition of a search text, ligatures expanded as the dictionary's locale does.
  std::unique_ptr<TVuvFullTextSearchCondition> ParseCondition(const String& SearchExpression) const;
  void CollectText(const TVuvBlobData& Entry, std::int32_t RecordNo, std::int16_t Delta);
  std::int16_t ApplyNewItems(std::int16_t Result);
  void BuildColumnMap();
  std::uint16_t TreeVersion() const { return static_cast<std::uint16_t>(std::max<std::int16_t>(FTableLevel, 4)); }
  std::unique_ptr<TVuvBTree> MakeTree();
  void WriteHeader();
  void ReadHeader();
  TVuvBTree& Tree();
  // Raises EVuvEngine 91 (reading) when the tree keeps an error from its last step.
  void CheckTreeError();
  void ReleaseFile();
  // Drops what a failed NewFile wrote and closes the file.
  void UndoNewFile();

  String FName;
  std::int16_t FTableLevel;
  String FFileName;
  std::unique_ptr<TVuvClientStorage> FStorage;
  std::unique_ptr<TVuvStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::int32_t FPageSize = kPageSize;
  String FFieldNames;
  String FDictionaryName;
  bool FWideDictionary = true;
  bool FIsOpen = false;
  std::unique_ptr<TVuvTableDictionary> FTableDictionary;
  IVuvFulltextDictionary* FDictionary = nullptr;
  std::unique_ptr<TVuvBTree> FTree;
  bool FAutoInsert = true;
  TVuvColumnNoList FColumns;
  std::vector<std::int64_t> FColumnMap;
  TVuvFulltextItemLayout FLayout;
  String FSeparators;
  // The separators as bits by character, built from FSeparatorBitsOf.
  std::vector<std::uint64_t> FSeparatorBits;
  String FSeparatorBitsOf;
  TKeywordBuffer FKeywordBuffer;
  // The dictionary ids of the words a refill met so far (from the emptying of the items on),
  // so that each word is looked up in the dictionary once per refill.
  std::unordered_map<String, std::int32_t> FRefillIds;
  // The items a refill keeps until its end (see KeepRefillItems).
  bool FKeepRefill = false;
  std::vector<TVuvFulltextItem> FRefillItems;
  // The words of a refill that keeps its items (see KeepRefillItems).
  struct TRefillWords;
  std::unique_ptr<TRefillWords> FRefillWords;
  std::int32_t FRefillRecordCount = 0;
  std::int32_t FRefillRecordsSeen = 0;
  void CollectRefillWord(const String& Word, std::int32_t RecordNo, std::int64_t ColumnMask, std::int16_t ColumnNo,
                         std::int16_t Delta);
  std::int16_t ApplyRefillWords(std::int16_t Result);
  // Writes the kept items in item order and empties the list.
  void WriteKeptItems();
};
