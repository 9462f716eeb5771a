#pragma once
// Full-text search conditions: an expression as the user types it (words, wildcards,
// alternatives joined by "+" or "/", exclusions with a leading "-", terms separated by spaces
// or ",") parsed into terms that must all hold, and evaluated against one full-text index
// into a result set, or walked hit by hit.
//
// The walk: a condition walks its first term and tests the others at the first term's record.
// An atom walks the items of every dictionary word matching its pattern, word after word in
// dictionary order and each word's items in record order; the walk applies no column mask and
// ignores the excluded flag (only TestRecord answers the opposite for an excluded atom). An
// or-list walks its atoms one after the other, so a record two atoms find comes twice.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvFulltextResult.h"

class TVuvFullTextTerm {
 public:
  virtual ~TVuvFullTextTerm() = default;
  // The record number of the current hit of the walk.
  virtual std::int32_t RecordNo() const = 0;
  virtual std::int16_t Rank() const = 0;
  virtual void Prepare(TVuvFulltextIndex* FulltextIndex) = 0;
  virtual void Unprepare() = 0;
  // Whether the term holds for the record.
  virtual bool TestRecord(std::int32_t RecordNo) = 0;
  // Starts the walk again; FindNext then steps to the first hit.
  virtual void Reset() = 0;
  // Steps to the next hit; false when there is none left.
  virtual bool FindNext() = 0;
  virtual void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) = 0;
};

// One word pattern; an excluded atom holds for the records that do not contain it.
class TVuvFullTextAtom : public TVuvFullTextTerm {
 public:
  TVuvFullTextAtom(std::int16_t Version, bool Excluded, const String& Word)
      : FVersion(Version), FExcluded(Excluded), FWord(Word) {}
  std::int32_t RecordNo() const override { return FIndexInfo.RecordNo; }
  std::int16_t Rank() const override { return 1; }
  void Prepare(TVuvFulltextIndex* FulltextIndex) override { FFulltextIndex = FulltextIndex; }
  void Unprepare() override { FFulltextIndex = nullptr; }
  // Walks from the start until the record is reached; an excluded atom answers the opposite.
  bool TestRecord(std::int32_t RecordNo) override;
  void Reset() override;
  bool FindNext() override;
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) override;
  bool Excluded() const { return FExcluded; }
  const String& Word() const { return FWord; }

 private:
  // Moves to the next dictionary word matching the pattern and to the place before its first
  // item; false (word id 0) when there is none.
  bool NextWord();

  std::int16_t FVersion;
  bool FExcluded;
  String FWord;
  // The dictionary word being walked (0: none) and its place in the dictionary.
  std::int32_t FWordId = 0;
  String FCurrentWord;
  std::int32_t FCurrentRecNo = 0;
  TVuvFulltextIndex* FFulltextIndex = nullptr;
  // The current item; record number 0 stands before the word's first item.
  TVuvFulltextItem FIndexInfo;
};

// Alternatives: at least one atom holds.
class TVuvFullTextOrList : public TVuvFullTextTerm {
 public:
  void AddWord(std::int16_t Version, const String& Word);
  // Those of the atom being walked (0 once every atom is exhausted).
  std::int32_t RecordNo() const override;
  std::int16_t Rank() const override;
  void Prepare(TVuvFulltextIndex* FulltextIndex) override;
  void Unprepare() override;
  bool TestRecord(std::int32_t RecordNo) override;
  void Reset() override;
  bool FindNext() override;
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult) override;
  const std::vector<std::unique_ptr<TVuvFullTextAtom>>& Words() const { return FWords; }

 private:
  std::vector<std::unique_ptr<TVuvFullTextAtom>> FWords;
  std::size_t FCurrentWordIdx = 0;
};

// Terms that must all hold.
class TVuvFullTextSearchCondition {
 public:
  void AddTerm(std::unique_ptr<TVuvFullTextTerm> Term) { FTerms.push_back(std::move(Term)); }
  void Prepare(TVuvFulltextIndex* FulltextIndex);
  void Unprepare();
  void Evaluate(std::int64_t ColumnMask, TVuvFulltextResult& FullTextResult);
  // The walk: the first term's hits at which every further term holds.
  void Reset();
  bool FindNext();
  bool TestRecord(std::int32_t RecordNo);
  std::int32_t GetRecordNo() const;
  // The sum of the terms' ranks divided by the number of terms (0 without terms).
  std::int16_t GetRank() const;
  const std::vector<std::unique_ptr<TVuvFullTextTerm>>& Terms() const { return FTerms; }

 private:
  std::vector<std::unique_ptr<TVuvFullTextTerm>> FTerms;
};

class TVuvFullTextSearchConditionParser {
 public:
  TVuvFullTextSearchConditionParser(std::int16_t Version, const String& Separators)
      : FVersion(Version), FSeparators(Separators) {}
  void SetSearchConditionText(const String& Text);
  std::unique_ptr<TVuvFullTextSearchCondition> ParseSearchCondition();
  std::unique_ptr<TVuvFullTextTerm> ParseTerm();

 private:
  void NextToken();
  bool IsSeparator(char16_t C) const;

  std::int16_t FVersion;
  String FSeparators;
  String FSearchConditionText;
  std::size_t FPosition = 0;  // 0-based index of the next character
  String FLastTokenString;
};
