#pragma once
// Full-text search of the older table levels through ordinary tables. A main table names, in a
// relation column, two companions: the keyword table (column 1 the word, an auto-increment
// record id that is the word's number, optionally column 2 a SmallInt count of the records
// holding the word) and the pair table (column 1 links to the main table, column 2 to the
// keyword table; its second link index holds per link the word number, the main record's
// number and a 16-bit mask).
//
// TFullTextScanner builds both companions from the text columns of the main table's records
// and evaluates search expressions over them into a bit array of main record numbers
// (bit n - 1 for record n).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvBitArray.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvIndexFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

class TVuvBaseTable;
class TVuvRelation;

// Results of a search that are not recorded errors.
constexpr std::int32_t kFtNoAutoIncrementColumn = -201;  // the keyword table has no record id
constexpr std::int32_t kFtMissingParenthesis = -203;     // ")" missing after a nested expression
constexpr std::int32_t kFtTextAfterExpression = -204;    // text left after the expression
// Bytes of collected links after which a build writes them (when no limit is given).
constexpr std::int32_t kFtDefaultMemoryLimit = 1000000;

// Build mode bits.
constexpr std::uint16_t ftmKeepKeywords = 1;   // load the existing keywords, number new words after them
constexpr std::uint16_t ftmNoNewWords = 2;     // only words already in the keyword table are indexed
constexpr std::uint16_t ftmFastRelIndex = 4;   // links go straight into the pair table's link index
constexpr std::uint16_t ftmMarkup = 8;         // tags are skipped, entities decoded
constexpr std::uint16_t ftmKeywordsOnly = 16;  // no scan: only the keyword table is rewritten

// The relation tables a search looks through (handles; 0 = none).
using TRelFiles = std::array<std::int16_t, 10>;

// One record holding a word.
struct KeyEntry {
  std::int32_t RecNo = 0;   // main record number
  std::int32_t AutoNo = 0;  // main record id
  std::uint16_t Mask = 0;   // the record's mask value
};

// A node of the word tree (balanced: the heights of a node's subtrees differ by at most one).
struct TWordEntry {
  String Word;
  std::int32_t A02 = 0;     // the word's number (the keyword record's id)
  std::int32_t Anzahl = 0;  // records containing the word
  std::vector<KeyEntry> Keys;  // the newest key last
  std::unique_ptr<TWordEntry> L, R;
  std::int8_t BalanceFactor = 0;  // height(R) - height(L)
};
using TWordTree = std::unique_ptr<TWordEntry>;

enum TScanState : std::uint8_t { s_read, s_skip, s_html, s_getss };
enum TMode : std::uint8_t { FromDat, FromIndex };
enum TIndexState : std::uint8_t { Schreiben, Speichern };

// Loads items that arrive in index order into an index through the tree's own insert, in an
// order that fills the tree's pages evenly: runs written directly alternate with runs of one
// page order held back and written after the next direct run. The held-back items live in
// the loader's own buffer.
class TBulkIndexLoad {
 public:
  // Starts a load into the index file (which must be open).
  std::int16_t InitIndex(TVuvIndexFile* File);
  std::int16_t DoAddIndex(const TVuvLongIndexInfo* IndexInfo);
  // Adds the held-back items, last held first.
  std::int16_t PufferLeeren();
  std::int16_t ExitIndex();
  std::int32_t Added() const { return FAdded; }

 private:
  TVuvIndexFile* FFile = nullptr;
  std::int32_t gOrdnung = 0;
  std::int32_t gLast = 0;
  std::int32_t gJ = 0;
  std::int32_t gIndSize = 0;
  TIndexState gIndexState = Schreiben;
  std::vector<std::uint8_t> FHeld;  // gJ held-back items of gIndSize bytes each
  std::int32_t FAdded = 0;
};

class TFullTextScanner : public TObject {
 public:
  // The main table, the pair table and the keyword table by relation index in the session.
  TFullTextScanner(std::int16_t Session, TVuvRltnIdx TblRltnIdx, TVuvRltnIdx RelRltnIdx, TVuvRltnIdx IdxRltnIdx);
  ~TFullTextScanner() override;
  TFullTextScanner(const TFullTextScanner&) = delete;
  TFullTextScanner& operator=(const TFullTextScanner&) = delete;

  // ---- Word scanning ---------------------------------------------------------------------
  bool IsWordChar(char16_t C) const;
  static bool IsLetter(char16_t C);
  // The character an entity name stands for (63 "?" for an unknown name; 0 for a ligature
  // form of no known pair).
  static char16_t DecodeHtmlEntity(const String& Name);
  // Scans one line of a field's text for the record (RecNo, record id An).
  void ScanLine(TWordTree& Tree, const String& Line, std::int32_t rn, std::int32_t an, bool LastLine);
  std::int16_t ScanField(TVuvRelation* Relation, const std::uint8_t* RecordBuf, std::int16_t FieldNo, TWordTree& Tree,
                         std::int32_t RecNo, std::int32_t RecId);
  std::int16_t ScanFields(std::int32_t RecNo, const std::uint8_t* TableRecBuf, const std::vector<std::int16_t>& Fields,
                          TWordTree& WordTree);
  // Adds a word found in the record being scanned (Algorithms: stop words, the cut, one key
  // per record).
  void AddWord(TWordTree& Tree, const String& Word, std::int32_t RecNo, std::int32_t RecId);
  // The word's node; none when absent.
  TWordEntry* FindWord(const String& Word) const;
  // Inserts a keyword with its number and count (existing keywords); false when present.
  bool InsertKeyword(const String& Word, std::int32_t A02, std::int32_t Count);

  // ---- Building ----------------------------------------------------------------------------
  // Builds the keyword and pair tables; the pair table's link count after the build, or a
  // negative code. Every lock taken is released on every path.
  std::int32_t Build(const std::vector<std::int16_t>& Fields, const TVuvProgressFunc& ProgressFunc,
                     std::int32_t MemoryLimit, std::uint16_t Modus, TStringList* StopWords, std::int32_t Cut,
                     std::int16_t MaskColumn, const String& ExtendedChars);
  std::int32_t RecordsRead() const { return FRecordsRead; }

  // ---- Searching ---------------------------------------------------------------------------
  // Evaluates Expression into Marks: the number of marked records, or a negative code.
  std::int32_t Search(const String& Expression, TVuvBitArray& Marks, std::uint16_t Mask, const TRelFiles& RelationTables,
                      const String& Operators, const String& ExtendedChars);

  TWordTree& Words() { return FWords; }
  bool IndexFileModified = false;
  bool WriteIndexFile = true;
  std::int32_t GlobalCut = 2147483647;
  std::uint16_t GlobalModus = 0;
  TStringList* ContraIndex = nullptr;
  String FExtendedChars;
  std::int32_t gIndexAutoNum = 1;
  std::int32_t gMaskField = 0;
  std::uint16_t gMaskNr = 0;
  std::int32_t gMem = 0;
  bool gDoCount = false;
  TScanState ScanState = s_skip;
  String ScanWord;
  String EntityName;
  char16_t AndOp = u',';
  char16_t OrOp = u'+';
  char16_t NotOp = u'-';

 private:
  bool HasWordIdIndex(TVuvBaseTable* Table);
  TVuvIndexNo WordIndexNo(TVuvBaseTable* Table);
  void EndWord(TWordTree& Tree, std::int32_t rn, std::int32_t an);
  std::int16_t ReadExistingIndex();
  std::int32_t WriteRelEntries(TWordTree& Tree);
  std::int32_t GenIndexIDEntries();
  std::int32_t WriteKeywordTable();
  // Reads the keyword and its number from a word-index item.
  bool KeywordOf(const TVuvLongIndexInfo* Item, String& Word, std::int32_t& Id);
  // The search parser: each takes the current position, which it advances.
  void M_Ausdruck(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks);
  void M_Term(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks);
  void M_Faktor(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks);
  // An operator at Pos that is not the text's last character.
  bool IsOperator(const String& Expr, std::size_t Pos, char16_t Op) const;
  void MarkPattern(const String& Prefix, const String& Tail, TVuvBitArray& Marks);
  std::int16_t MarkKeywordRecords(TVuvRelation* RelationTable, std::int32_t KeywordId, TVuvBitArray& Marks);

  std::int16_t FSession;
  TVuvBaseTable* FMainTable = nullptr;
  TVuvBaseTable* FIndexTable = nullptr;
  TVuvBaseTable* FRelTable = nullptr;
  TWordTree FWords;
  // The stop words, upper-cased and sorted.
  std::vector<String> FStopWords;
  std::vector<std::uint8_t> FTableRecBuf;
  std::vector<std::uint8_t> FIndexRecBuf;
  std::int32_t FRelRecordCount = 0;
  std::int32_t FRecordsRead = 0;
  // Fast links collected since the last flush (items of the pair table's link index).
  std::vector<std::vector<std::uint8_t>> FFastLinks;
  // Searching.
  TRelFiles gRelFiles{};
  TMode gMode = FromDat;
  std::int16_t gFC = 0;
  std::int32_t gFileSize = 0;
  std::uint16_t FMask = 0;
  TVuvIndexNo FWordIndexNo = -1;
  int FDepth = 0;
};

// Reads a stop-word file (one word a line, code page 1250) into a sorted list without
// duplicates; no file name or an unreadable file gives an empty list.
std::unique_ptr<TStringList> ReadStopWordList(const String& FileName);

// Builds the keyword and pair tables of a main table (tables by relation index of the session).
std::int32_t BuildRelationFullTextIndex(std::int16_t Session, TVuvRltnIdx MainTable, const TStringList& Fields,
                                        const TVuvProgressFunc& ProgressFunc, std::int32_t MemoryLimit,
                                        std::uint16_t Modus, TStringList* StopWords, std::int32_t Cut,
                                        std::int16_t MaskColumn, const String& ExtendedChars,
                                        TVuvRltnIdx KeywordTable, TVuvRltnIdx RelationTable,
                                        std::int32_t* RecordsRead = nullptr);

// The same for the tables named by a relation column of the main table; the code (0 or
// negative) with the pair table's link count, the keyword count and the records read.
std::int16_t CreateRelationFullTextIndex(std::int16_t Session, TVuvRltnIdx MainTable, const String& RelationColumnName,
                                         std::int32_t& RelationCount, std::int32_t& KeywordCount,
                                         std::int32_t& RecordsRead, const TVuvProgressFunc& ProgressFunc,
                                         std::int32_t MemoryLimit, std::uint16_t Modus, std::int32_t Cut,
                                         TStringList* StopWords, const String& ExtendedChars,
                                         const TStringList& FieldNames, std::int16_t MaskColumn);

// Searches Expression over the keyword table and the pair tables (relation handles) into
// Marks; the number of marked records or a negative code. Operators, when three characters,
// replace And, Or and Not.
std::int32_t SearchRelationFullText(std::int16_t MainTableHandle, std::int16_t KeywordTable, const String& Expression,
                                    TVuvBitArray& Marks, std::uint16_t Mask, const TRelFiles& RelationTables,
                                    const String& Operators, const String& ExtendedChars);
